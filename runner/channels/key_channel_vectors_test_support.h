// Published vectors the runner's key channel tests share.
#pragma once

namespace zelvane::runner_vectors {

// RFC 7515 appendix A.3: the ES256 JWS, its key and its signature. The
// message is the JWS signing input, here as the base64url text of its bytes.
inline constexpr char rfc7515X[] = "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU";
inline constexpr char rfc7515Y[] = "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0";
inline constexpr char rfc7515Message[] =
    "ZXlKaGJHY2lPaUpGVXpJMU5pSjkuZXlKcGMzTWlPaUpxYjJVaUxBMEtJQ0psZUhBaU9qRXpNREE0TVRrek9EQXNEUW9nSW1oMGRIQTZMeTlsZUdG"
    "dGNHeGxMbU52YlM5cGMxOXliMjkwSWpwMGNuVmxmUQ";
// The same signing input with its first byte changed.
inline constexpr char rfc7515ChangedMessage[] =
    "ZHlKaGJHY2lPaUpGVXpJMU5pSjkuZXlKcGMzTWlPaUpxYjJVaUxBMEtJQ0psZUhBaU9qRXpNREE0TVRrek9EQXNEUW9nSW1oMGRIQTZMeTlsZUdG"
    "dGNHeGxMbU52YlM5cGMxOXliMjkwSWpwMGNuVmxmUQ";
inline constexpr char rfc7515Signature[] =
    "DtEhU3ljbEg8L38VWAfUAqOyKAM6-Xx-F4GawxaepmXFCgfTjDxw5djxLa8ISlSApmWQxfKTUJqPP3-Kg6NU1Q";
// The signature with r = 0, and with s = n (the group order).
inline constexpr char rfc7515SignatureRZero[] =
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAADFCgfTjDxw5djxLa8ISlSApmWQxfKTUJqPP3-Kg6NU1Q";
inline constexpr char rfc7515SignatureSOrder[] =
    "DtEhU3ljbEg8L38VWAfUAqOyKAM6-Xx-F4GawxaepmX_____AAAAAP__________vOb6racXnoTzucrC_GMlUQ";
// 63 and 65 bytes of it.
inline constexpr char rfc7515Signature63[] =
    "DtEhU3ljbEg8L38VWAfUAqOyKAM6-Xx-F4GawxaepmXFCgfTjDxw5djxLa8ISlSApmWQxfKTUJqPP3-Kg6NU";
inline constexpr char rfc7515Signature65[] =
    "DtEhU3ljbEg8L38VWAfUAqOyKAM6-Xx-F4GawxaepmXFCgfTjDxw5djxLa8ISlSApmWQxfKTUJqPP3-Kg6NU1QA";

// RFC 5903 section 8.1: the 256-bit random ECP group, the initiator's
// private i, the responder's public g^r and the shared g^ir (its x-coordinate).
inline constexpr char rfc5903I[] = "c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433";
inline constexpr char rfc5903Grx[] = "d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf63";
inline constexpr char rfc5903Gry[] = "56fbf3ca366cc23e8157854c13c58d6aac23f046ada30f8353e74f33039872ab";
inline constexpr char rfc5903Girx[] = "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de";

}  // namespace zelvane::runner_vectors
