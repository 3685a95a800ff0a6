// Objects through the module: attributes, creation, copies, changes written
// back to the card, destruction and what survives a reload.
#include "objects_fixture.h"

namespace vt::test {
namespace {

// The three entries fail, succeed and fail in that order. The call fills what it can, and the test
// fixes CKR_BUFFER_TOO_SMALL, the last entry's failure, as the code that is returned.
TEST_F(ObjectsTest, GetAttributeValueFillsWhatItCanAndReportsTheLastFailure) {
  // The third argument false makes this a session object, as the rows of the creation test below
  // show.
  const CK_OBJECT_HANDLE h = create(data_object("three", "0123456789", false));
  CK_BYTE label[16] = {};
  CK_BYTE value[4] = {};
  CK_ATTRIBUTE entries[] = {
      {CKA_MODULUS, nullptr, 0},         // a data object has none
      {CKA_LABEL, label, sizeof label},  // room enough
      {CKA_VALUE, value, sizeof value},  // ten bytes do not fit
  };
  EXPECT_EQ(f->C_GetAttributeValue(session, h, entries, 3), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(entries[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  // Five is the length of "three" without a terminator, and the label was copied even though the
  // call as a whole failed.
  EXPECT_EQ(entries[1].ulValueLen, 5U);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(label), 5), "three");
  // Ten bytes do not fit in four, so the length is marked unavailable rather than reporting the
  // ten bytes needed.
  EXPECT_EQ(entries[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);

  // No object has this handle. The null template with a count of 1 is refused as bad arguments.
  EXPECT_EQ(f->C_GetAttributeValue(session, h + 100, entries, 3), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(f->C_GetAttributeValue(session, h, nullptr, 1), CKR_ARGUMENTS_BAD);
}

TEST_F(ObjectsTest, ASensitiveKeyHidesItsSecretsButNotItsPublicValues) {
  user_login();
  tmpl key = rsa_private_key({0x31});
  key.flag(CKA_TOKEN, false).flag(CKA_SENSITIVE, true);
  const CK_OBJECT_HANDLE h = create(key);
  CK_ATTRIBUTE secret{CKA_PRIVATE_EXPONENT, nullptr, 0};
  EXPECT_EQ(f->C_GetAttributeValue(session, h, &secret, 1), CKR_ATTRIBUTE_SENSITIVE);
  // PKCS#11 sets ulValueLen to CK_UNAVAILABLE_INFORMATION for a sensitive attribute. Public
  // attributes of the same key stay readable.
  EXPECT_EQ(secret.ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(attribute(h, CKA_MODULUS), RSA_N);
}

TEST_F(ObjectsTest, CreationFollowsTheSessionsRights) {
  // The read-only session is opened next to the fixture's read/write session, and each row picks
  // one of the two.
  const CK_SESSION_HANDLE read_only = open(slot, false);
  struct row {
    const char* what;
    bool read_write;
    tmpl t;
    CK_RV expected;
  };
  row rows[] = {
      {"token object, read-only session", false, data_object("d", "v"), CKR_SESSION_READ_ONLY},
      {"private token object, no login", true, data_object("d", "v", true, true), CKR_USER_NOT_LOGGED_IN},
      {"private session object, no login", true, data_object("d", "v", false, true), CKR_USER_NOT_LOGGED_IN},
      {"session object, read-only session", false, data_object("d", "v", false), CKR_OK},
      {"no class", true, tmpl().text(CKA_LABEL, "x"), CKR_TEMPLATE_INCOMPLETE},
      {"a class no object has", true, tmpl().ulong(CKA_CLASS, CKO_HW_FEATURE), CKR_TEMPLATE_INCONSISTENT},
      {"certificate without subject", true,
       tmpl().ulong(CKA_CLASS, CKO_CERTIFICATE).ulong(CKA_CERTIFICATE_TYPE, CKC_X_509).bytes(CKA_VALUE, CERT_DER),
       CKR_TEMPLATE_INCOMPLETE},
  };
  for (row& r : rows) {
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(f->C_CreateObject(r.read_write ? session : read_only, r.t.data(), r.t.size(), &h), r.expected)
        << r.what;
  }
}

TEST_F(ObjectsTest, HandlesOfConsecutiveCreationsAreTwoApart) {
  (void)find(tmpl());  // everything on the card is loaded
  const CK_OBJECT_HANDLE first = create(data_object("a", "1", false));
  const CK_OBJECT_HANDLE second = create(data_object("b", "2", false));
  EXPECT_EQ(second - first, 2U);  // the template check builds one object in between

  // Ten records: the class and the nine defaults, each with its 8-byte header.
  const CK_OBJECT_HANDLE bare = create(of_class(CKO_DATA));
  CK_ULONG size = 0;
  ASSERT_EQ(f->C_GetObjectSize(session, bare, &size), CKR_OK);
  // Only seven value sizes are added, so three of the ten records contribute just their header.
  // With an 8-byte CK_ULONG, the total is 80 + 8 + 1 + 13 + 1 + 1 + 8 + 8 = 120.
  EXPECT_EQ(size, 10 * 8 + sizeof(CK_ULONG) + 1 + 13 + 1 + 1 + sizeof(CK_ULONG) + sizeof(CK_ULONG));
}

TEST_F(ObjectsTest, CopiesKeepTheirClassAndGoToTheCardWhenTheyAreTokenObjects) {
  user_login();
  const CK_OBJECT_HANDLE source = create(data_object("src", "copied value", false));
  tmpl to_card = tmpl().flag(CKA_TOKEN, true).text(CKA_LABEL, "copy");
  tmpl reclass = of_class(CKO_SECRET_KEY);
  CK_OBJECT_HANDLE copy = 0;
  // A copy may not change CKA_CLASS. A read-only session may not copy an object onto the token.
  EXPECT_EQ(f->C_CopyObject(session, source, reclass.data(), reclass.size(), &copy), CKR_ATTRIBUTE_READ_ONLY);
  const CK_SESSION_HANDLE read_only = open(slot, false);
  EXPECT_EQ(f->C_CopyObject(read_only, source, to_card.data(), to_card.size(), &copy), CKR_SESSION_READ_ONLY);
  ASSERT_EQ(f->C_CopyObject(session, source, to_card.data(), to_card.size(), &copy), CKR_OK);

  restart();
  user_login();
  const auto found = find(tmpl().text(CKA_LABEL, "copy"));
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(text(found[0], CKA_VALUE), "copied value");

  // A copy of a token object read back from the card carries its value too.
  tmpl session_copy = tmpl().flag(CKA_TOKEN, false);
  // The source here is the object read back from the card after the restart, so its value had to
  // come from the card's records.
  ASSERT_EQ(f->C_CopyObject(session, found[0], session_copy.data(), session_copy.size(), &copy), CKR_OK);
  EXPECT_EQ(text(copy, CKA_VALUE), "copied value");
}

TEST_F(ObjectsTest, ChangesToATokenObjectReachTheCardOrAreTakenBack) {
  user_login();
  const CK_OBJECT_HANDLE h = create(data_object("before", "old value"));
  tmpl change = tmpl().text(CKA_LABEL, "after").text(CKA_APPLICATION, "tool").text(CKA_VALUE, "new");
  ASSERT_EQ(f->C_SetAttributeValue(session, h, change.data(), change.size()), CKR_OK);
  // A 257-character label is refused, and the label set by the call before stays "after".
  tmpl too_long = tmpl().text(CKA_LABEL, std::string(257, 'x'));
  EXPECT_EQ(f->C_SetAttributeValue(session, h, too_long.data(), too_long.size()), CKR_ATTRIBUTE_VALUE_INVALID);
  EXPECT_EQ(text(h, CKA_LABEL), "after");

  ASSERT_EQ(m->M_ReloadObjects(session), CKR_OK);
  // After a reload the old handle resolves to nothing. The object is found again only under a new
  // handle.
  EXPECT_EQ(f->C_GetAttributeValue(session, h, change.data(), 1), CKR_OBJECT_HANDLE_INVALID);
  const auto found = find(of_class(CKO_DATA));
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(text(found[0], CKA_LABEL), "after");
  EXPECT_EQ(text(found[0], CKA_APPLICATION), "tool");
  EXPECT_EQ(text(found[0], CKA_VALUE), "new");

  // Only the value changes: what is still on the card is kept around it.
  tmpl label_only = tmpl().text(CKA_LABEL, "renamed");
  ASSERT_EQ(f->C_SetAttributeValue(session, found[0], label_only.data(), label_only.size()), CKR_OK);
  // The second change sets only the label. The reload shows the value written before still on the
  // card.
  ASSERT_EQ(m->M_ReloadObjects(session), CKR_OK);
  const auto again = find(of_class(CKO_DATA));
  ASSERT_EQ(again.size(), 1U);
  EXPECT_EQ(text(again[0], CKA_VALUE), "new");
}

TEST_F(ObjectsTest, ASecretKeyAndACertificateSurviveAReload) {
  user_login();
  // Twenty-four bytes give a three-key DES3 value. The key is extractable, so its value can be
  // compared after the reload.
  const bytes key = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB,
                     0xDC, 0xED, 0xFE, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78, 0x87};
  tmpl secret = of_class(CKO_SECRET_KEY);
  secret.ulong(CKA_KEY_TYPE, CKK_DES3).flag(CKA_TOKEN, true).flag(CKA_EXTRACTABLE, true).bytes(CKA_VALUE, key);
  const CK_OBJECT_HANDLE old_key = create(secret);
  // Applications give the serial number as the DER INTEGER and search by it.
  tmpl cert = certificate({0x42});
  cert.bytes(CKA_SERIAL_NUMBER, CERT_SERIAL);
  const CK_OBJECT_HANDLE old_cert = create(cert);
  tmpl too_big = of_class(CKO_SECRET_KEY);
  // A 33-byte generic secret token key is refused, which leaves exactly one secret key on the card
  // for the counts below.
  too_big.ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).flag(CKA_TOKEN, true).bytes(CKA_VALUE, bytes(33, 1));
  CK_OBJECT_HANDLE refused = 0;
  EXPECT_EQ(f->C_CreateObject(session, too_big.data(), too_big.size(), &refused), CKR_ATTRIBUTE_VALUE_INVALID);

  ASSERT_EQ(m->M_ReloadObjects(session), CKR_OK);
  const auto keys = find(of_class(CKO_SECRET_KEY));
  ASSERT_EQ(keys.size(), 1U);
  EXPECT_NE(keys[0], old_key);
  EXPECT_EQ(attribute(keys[0], CKA_VALUE), key);
  const auto certs = find(of_class(CKO_CERTIFICATE));
  ASSERT_EQ(certs.size(), 1U);
  EXPECT_NE(certs[0], old_cert);
  EXPECT_EQ(attribute(certs[0], CKA_VALUE), CERT_DER);
  EXPECT_EQ(attribute(certs[0], CKA_SUBJECT), CERT_SUBJECT);
  // The start date is read back as text from the certificate's record on the card.
  EXPECT_EQ(text(certs[0], CKA_START_DATE), "20160305");
  EXPECT_EQ(attribute(certs[0], CKA_SERIAL_NUMBER), CERT_SERIAL);
  // A search by the DER serial number returns the same list, so the reloaded serial matches the
  // form it was given in.
  EXPECT_EQ(find(of_class(CKO_CERTIFICATE).bytes(CKA_SERIAL_NUMBER, CERT_SERIAL)), certs);

  // Creating a secret key reads those on the card first: they come first.
  restart();
  user_login();
  tmpl fresh = of_class(CKO_SECRET_KEY);
  fresh.ulong(CKA_KEY_TYPE, CKK_AES).bytes(CKA_VALUE, bytes(16, 7));
  const CK_OBJECT_HANDLE created = create(fresh);
  const auto in_order = find(of_class(CKO_SECRET_KEY));
  ASSERT_EQ(in_order.size(), 2U);
  EXPECT_EQ(attribute(in_order[0], CKA_VALUE), key);
  EXPECT_EQ(in_order[1], created);
}

TEST_F(ObjectsTest, ADestructionTheCardRefusesLeavesTheObject) {
  const CK_OBJECT_HANDLE h = create(data_object("keep", "v"));
  // With the first forced status, the module must answer CKR_USER_NOT_LOGGED_IN and keep the
  // object readable.
  token->inject({.kind = vtsim::fault_kind::force_status, .status = 0x6982, .ins = 0x43});  // DeleteFile
  EXPECT_EQ(f->C_DestroyObject(session, h), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(text(h, CKA_LABEL), "keep");
  token->inject({.kind = vtsim::fault_kind::force_status, .status = 0x6F00, .ins = 0x43});
  // With the second forced status, the answer is CKR_DEVICE_ERROR, and the restart shows the
  // object is still on the card.
  EXPECT_EQ(f->C_DestroyObject(session, h), CKR_DEVICE_ERROR);
  restart();
  ASSERT_EQ(find(of_class(CKO_DATA)).size(), 1U);

  const CK_OBJECT_HANDLE again = find(of_class(CKO_DATA))[0];
  ASSERT_EQ(f->C_DestroyObject(session, again), CKR_OK);
  // A second destroy of the same handle finds nothing. The restart confirms the object left the
  // card.
  EXPECT_EQ(f->C_DestroyObject(session, again), CKR_OBJECT_HANDLE_INVALID);
  restart();
  EXPECT_TRUE(find(of_class(CKO_DATA)).empty());
}

TEST_F(ObjectsTest, DestroyingContainerObjectsNeedsALoginOnTheCard) {
  user_login();
  // A token RSA private key also puts its public half on the card, and it is that public half that
  // is found after the logout.
  create(rsa_private_key({0x51}));
  ASSERT_EQ(f->C_Logout(session), CKR_OK);
  // Without a login the public key is seen but may not be destroyed.
  const auto publics = find(of_class(CKO_PUBLIC_KEY));
  ASSERT_EQ(publics.size(), 1U);
  EXPECT_TRUE(find(of_class(CKO_PRIVATE_KEY)).empty());
  // Without a login, destroying it is refused as read-only, and the private key cannot be seen at
  // all.
  EXPECT_EQ(f->C_DestroyObject(session, publics[0]), CKR_SESSION_READ_ONLY);

  user_login();
  const auto privates = find(of_class(CKO_PRIVATE_KEY));
  ASSERT_EQ(privates.size(), 1U);
  ASSERT_EQ(f->C_DestroyObject(session, privates[0]), CKR_OK);
  ASSERT_EQ(m->M_ReloadObjects(session), CKR_OK);
  // Once the private key is gone, the reload finds no object of any class.
  EXPECT_TRUE(find(tmpl()).empty());  // the key pair and its container are gone
}

// Objects are looked up by handle through an index beside the token's list:
// each way objects come and go must leave every handle pointing at what the
// list holds, or at nothing.
TEST_F(ObjectsTest, HandlesFollowTheObjectsThroughEveryChange) {
  // With a null pValue, the call asks only for the label's length, so CKR_OK shows that the handle
  // still resolves to an object.
  auto readable = [this](CK_OBJECT_HANDLE h) {
    CK_ATTRIBUTE a{CKA_LABEL, nullptr, 0};
    return f->C_GetAttributeValue(session, h, &a, 1);
  };
  user_login();
  // The four objects cover each combination of the token and private arguments to data_object.
  const CK_OBJECT_HANDLE public_session = create(data_object("ps", "1", false));
  const CK_OBJECT_HANDLE private_session = create(data_object("xs", "2", false, true));
  const CK_OBJECT_HANDLE public_token = create(data_object("pt", "3"));
  const CK_OBJECT_HANDLE private_token = create(data_object("xt", "4", true, true));
  tmpl to_session = tmpl().text(CKA_LABEL, "copy");
  CK_OBJECT_HANDLE copy = 0;
  ASSERT_EQ(f->C_CopyObject(session, public_session, to_session.data(), to_session.size(), &copy), CKR_OK);
  for (CK_OBJECT_HANDLE h : {public_session, private_session, public_token, private_token, copy})
    EXPECT_EQ(readable(h), CKR_OK) << h;
  EXPECT_EQ(text(copy, CKA_LABEL), "copy");

  ASSERT_EQ(f->C_DestroyObject(session, copy), CKR_OK);
  EXPECT_EQ(readable(copy), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(readable(public_session), CKR_OK);

  // Logout drops the private data objects; the public ones stay.
  ASSERT_EQ(f->C_Logout(session), CKR_OK);
  // After the logout, both private objects are unreachable, whether they were session or token
  // objects.
  EXPECT_EQ(readable(private_session), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(readable(private_token), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(readable(public_session), CKR_OK);
  EXPECT_EQ(readable(public_token), CKR_OK);

  // A reload replaces every object: the old handles lead nowhere, the
  // reloaded objects are found under their new ones.
  user_login();
  // The reload also drops the public session object. Only the two token objects come back, under
  // new handles.
  ASSERT_EQ(m->M_ReloadObjects(session), CKR_OK);
  for (CK_OBJECT_HANDLE h : {public_session, public_token, private_token})
    EXPECT_EQ(readable(h), CKR_OBJECT_HANDLE_INVALID) << h;
  const auto reloaded = find(of_class(CKO_DATA));
  ASSERT_EQ(reloaded.size(), 2U);
  for (CK_OBJECT_HANDLE h : reloaded) EXPECT_EQ(readable(h), CKR_OK);
  // The second object found holds "4", which shows that the private token object was read back
  // from the card after the login.
  EXPECT_EQ(text(reloaded[1], CKA_VALUE), "4");
}

}  // namespace
}  // namespace vt::test
