// Signs a file with the token's keys through Java's SunPKCS11 provider, as a
// Java application does: the provider configured from a file, the token
// opened as a PKCS11 key store with the user PIN, and each key found by the
// alias of its certificate.
//
//   java TokenSigner.java CONFIG PIN_FILE DATA OUT_DIR ALIAS:ALGORITHM ...
//
// writes OUT_DIR/ALIAS-ALGORITHM.sig for each pair. RSASSA-PSS signs with
// SHA-256, MGF1 with SHA-256 and a salt of 32 bytes.
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyStore;
import java.security.PrivateKey;
import java.security.Provider;
import java.security.Security;
import java.security.Signature;
import java.security.spec.MGF1ParameterSpec;
import java.security.spec.PSSParameterSpec;
import java.util.Arrays;

public class TokenSigner {
  public static void main(String[] args) throws Exception {
    Provider token = Security.getProvider("SunPKCS11").configure(args[0]);
    KeyStore store = KeyStore.getInstance("PKCS11", token);
    char[] pin = new String(Files.readAllBytes(Path.of(args[1])), StandardCharsets.UTF_8).strip().toCharArray();
    try {
      store.load(null, pin);
    } finally {
      Arrays.fill(pin, '\0');
    }
    byte[] data = Files.readAllBytes(Path.of(args[2]));
    for (int i = 4; i < args.length; ++i) {
      String alias = args[i].substring(0, args[i].indexOf(':'));
      String algorithm = args[i].substring(args[i].indexOf(':') + 1);
      Signature signer = Signature.getInstance(algorithm, token);
      if (algorithm.equals("RSASSA-PSS")) {
        signer.setParameter(new PSSParameterSpec("SHA-256", "MGF1", MGF1ParameterSpec.SHA256, 32, 1));
      }
      signer.initSign((PrivateKey) store.getKey(alias, null));
      signer.update(data);
      Files.write(Path.of(args[3], alias + "-" + algorithm + ".sig"), signer.sign());
      System.out.println("signed with " + alias + ": " + algorithm);
    }
  }
}
