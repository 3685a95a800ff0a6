// Published vectors that both the module's card crypto and the simulator's
// are checked against (hex text, so either side decodes them its own way).
#pragma once

namespace vt::test::vectors {

struct key_wrap_vector {
  const char* kek;
  const char* key;
  const char* wrapped;
};

// RFC 3394 sections 4.1, 4.3 and 4.6: 128-bit key under a 128-bit KEK, 128-
// and 256-bit keys under a 256-bit KEK.
inline constexpr key_wrap_vector AES_KEY_WRAP[] = {
    {"000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
     "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
    {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", "00112233445566778899AABBCCDDEEFF",
     "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"},
    {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F",
     "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
};

// SHA-512(00000001 || Z || other info) for Z = 01 02 .. 42 (66 bytes) and 64
// zero bytes of other info: the first 64 bytes of the concatenation KDF.
inline constexpr char CONCAT_KDF_SHA512_FIRST_BLOCK[] =
    "fdf1ccc101170b7d004e122546819bd6871cb453e0e2736b799c3349e603584e"
    "c4dd9f5aa98a5d0e4cbac1640421a4b827bf89071316399446858af1fa7fce3a";

}  // namespace vt::test::vectors
