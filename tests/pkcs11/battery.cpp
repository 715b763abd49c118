/*
 * Runs a PKCS#11 function list through a fixed series of calls and returns a text record of them:
 * calls made before initialisation and after finalisation, slot and token queries, login, object
 * search, signing and verification, digests, random numbers, AES encryption, key wrapping,
 * attribute changes, PIN changes and session closing. Each call becomes one line through
 * Transcript, which writes the call name and return value and hands back a Line for the details.
 * findOne wraps the three-call object search. Later calls use handles produced by earlier ones, so
 * the order matters: signing needs the login and the keys found after it, and the AES steps need
 * the keys created just before them.
 */
#include "battery.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "softhsm_token.h"

namespace {

// Each byte becomes two lowercase digits, high nibble first, so byte 0xA3 gives "a3". A length of
// zero gives an empty string.
std::string hex(const void *data, CK_ULONG length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const auto *p = static_cast<const unsigned char *>(data);
  for (CK_ULONG i = 0; i < length; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Copies all N bytes of a fixed-size, blank-padded PKCS#11 field, padding included, rather than
// stopping at a NUL. The quotes keep trailing spaces visible.
template <size_t N>
std::string text(const CK_UTF8CHAR (&field)[N]) {
  return "'" + std::string(reinterpret_cast<const char *>(field), N) + "'";
}

// std::to_string promotes the byte fields to int, so they print as numbers, not as characters.
std::string version(const CK_VERSION &v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor);
}

// One line per call: the call, its result, then what `<<` adds. The result is taken before
// anything after it is read (operands of << are evaluated left to right).
class Transcript {
public:
  // Holds a reference to the Transcript's stream. Copying is deleted; step can still return it
  // because the returned prvalue is built directly in place. The destructor writes the newline
  // when the temporary dies at the end of the full expression, so every step ends its line even
  // when nothing is appended.
  class Line {
  public:
    explicit Line(std::ostringstream &out) : m_out(out) {}
    Line(const Line &) = delete;
    ~Line() { m_out << '\n'; }
    Line &operator<<(const std::string &detail) {
      m_out << ' ' << detail;
      return *this;
    }

  private:
    std::ostringstream &m_out;
  };

  // The call being logged has already run by the time its result arrives as rv. Because %lx
  // matches CK_RV's unsigned long, CKR_OK prints as "rv=0x0".
  Line step(const std::string &call, CK_RV rv) {
    char code[32];
    std::snprintf(code, sizeof code, "rv=0x%lx", rv);
    m_out << call << ' ' << code;
    return Line(m_out);
  }
  std::string str() const { return m_out.str(); }

private:
  std::ostringstream m_out;
};

// Casts const away because the PKCS#11 PIN parameters are declared non-const.
CK_UTF8CHAR_PTR utf8(const char *s) {
  return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(s));
}

// Matches on both class and label, using the label length without the NUL. Up to four handles are
// taken, and the count is logged so that duplicates show as count greater than 1. Returns the
// first handle, or CK_INVALID_HANDLE when nothing matched.
CK_OBJECT_HANDLE findOne(const CK_FUNCTION_LIST &f, Transcript &t, CK_SESSION_HANDLE session,
                         const char *what, CK_OBJECT_CLASS objectClass, const char *label) {
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                         {CKA_LABEL, const_cast<char *>(label), std::strlen(label)}};
  t.step(std::string("C_FindObjectsInit(") + what + ")", f.C_FindObjectsInit(session, tmpl, 2));
  CK_OBJECT_HANDLE found[4] = {};
  CK_ULONG count = 0;
  t.step(std::string("C_FindObjects(") + what + ")", f.C_FindObjects(session, found, 4, &count))
      << "count=" + std::to_string(count);
  t.step(std::string("C_FindObjectsFinal(") + what + ")", f.C_FindObjectsFinal(session));
  return count ? found[0] : CK_INVALID_HANDLE;
}

}  // namespace

// When C_Initialize fails, the record holds only the two lines written so far. Otherwise every
// step runs, whatever earlier steps returned.
std::string runBattery(const CK_FUNCTION_LIST &f) {
  Transcript t;
  CK_ULONG count = 0;
  // Records what the module returns when used before initialisation.
  t.step("C_GetSlotList(before C_Initialize)", f.C_GetSlotList(CK_TRUE, nullptr, &count));

  CK_C_INITIALIZE_ARGS args{};
  // No mutex callbacks are supplied; this flag lets the library use the operating system's
  // locking.
  args.flags = CKF_OS_LOCKING_OK;
  const CK_RV initialized = f.C_Initialize(&args);
  t.step("C_Initialize", initialized);
  if (initialized != CKR_OK) return t.str();
  // Under PKCS#11 a second C_Initialize reports CKR_CRYPTOKI_ALREADY_INITIALIZED rather than
  // initialising again.
  t.step("C_Initialize(again)", f.C_Initialize(&args));

  CK_INFO info{};
  t.step("C_GetInfo", f.C_GetInfo(&info)) << "cryptoki=" + version(info.cryptokiVersion) +
                                                 " manufacturer=" + text(info.manufacturerID) +
                                                 " library=" + text(info.libraryDescription) + " " +
                                                 version(info.libraryVersion);

  // Slots, and the one holding the fixture token.
  t.step("C_GetSlotList(count)", f.C_GetSlotList(CK_TRUE, nullptr, &count))
      << "count=" + std::to_string(count);
  // The one extra entry keeps data() pointing into a real buffer even when count is zero.
  std::vector<CK_SLOT_ID> slots(count + 1);
  // With room for one slot and more than one present, the call is expected to report
  // CKR_BUFFER_TOO_SMALL and set small to the count it needs. The step is skipped when a single
  // slot fits.
  CK_ULONG small = 1;
  if (count > 1)
    t.step("C_GetSlotList(small)", f.C_GetSlotList(CK_TRUE, slots.data(), &small))
        << "count=" + std::to_string(small);
  t.step("C_GetSlotList", f.C_GetSlotList(CK_TRUE, slots.data(), &count))
      << "count=" + std::to_string(count);
  CK_SLOT_ID slot = 0;
  bool haveSlot = false;
  // Picks the token whose label begins with the 8 bytes shown; if several match, the last one
  // wins. Without a match, slot stays 0 and the steps that follow still run on it.
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO token{};
    if (f.C_GetTokenInfo(slots[i], &token) == CKR_OK &&
        std::memcmp(token.label, "sandivo ", 8) == 0) {
      slot = slots[i];
      haveSlot = true;
    }
  }
  // No library call is made here; the result is chosen so the search outcome appears in the same
  // line format.
  t.step("token slot found", haveSlot ? CKR_OK : CKR_GENERAL_ERROR)
      << "slot=" + std::to_string(slot);

  CK_SLOT_INFO slotInfo{};
  t.step("C_GetSlotInfo", f.C_GetSlotInfo(slot, &slotInfo))
      << text(slotInfo.slotDescription) + " " + text(slotInfo.manufacturerID) +
             " flags=" + std::to_string(slotInfo.flags) +
             " hw=" + version(slotInfo.hardwareVersion) +
             " fw=" + version(slotInfo.firmwareVersion);
  // An arbitrary slot number, used to record the module's error for an unknown slot.
  t.step("C_GetSlotInfo(unknown slot)", f.C_GetSlotInfo(0xDEADBEEF, &slotInfo));
  CK_TOKEN_INFO token{};
  t.step("C_GetTokenInfo", f.C_GetTokenInfo(slot, &token))
      << text(token.label) + " " + text(token.manufacturerID) + " " + text(token.model) + " " +
             text(token.serialNumber) + " flags=" + std::to_string(token.flags) +
             " pin=" + std::to_string(token.ulMinPinLen) + ".." + std::to_string(token.ulMaxPinLen);

  CK_ULONG mechanismCount = 0;
  t.step("C_GetMechanismList(count)", f.C_GetMechanismList(slot, nullptr, &mechanismCount))
      << "count=" + std::to_string(mechanismCount);
  // Second half of the size-then-fill pattern. The hex shows each CK_MECHANISM_TYPE as its raw
  // bytes in host byte order.
  std::vector<CK_MECHANISM_TYPE> mechanisms(mechanismCount);
  t.step("C_GetMechanismList", f.C_GetMechanismList(slot, mechanisms.data(), &mechanismCount))
      << hex(mechanisms.data(), mechanismCount * sizeof(CK_MECHANISM_TYPE));

  // Session and login.
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  // PKCS#11 requires CKF_SERIAL_SESSION on every session, and C_SetPIN and C_InitPIN later need a
  // read/write session.
  t.step("C_OpenSession",
         f.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
  CK_SESSION_INFO sessionInfo{};
  t.step("C_GetSessionInfo", f.C_GetSessionInfo(session, &sessionInfo))
      << "state=" + std::to_string(sessionInfo.state) +
             " flags=" + std::to_string(sessionInfo.flags);
  // The wrong PIN comes first, then the right one, then the right one again to record the
  // already-logged-in answer.
  t.step("C_Login(wrong PIN)", f.C_Login(session, CKU_USER, utf8("000000"), 6));
  t.step("C_Login", f.C_Login(session, CKU_USER, utf8(softhsm_fixture::kUserPin), 6));
  t.step("C_Login(again)", f.C_Login(session, CKU_USER, utf8(softhsm_fixture::kUserPin), 6));
  t.step("C_GetSessionInfo(logged in)", f.C_GetSessionInfo(session, &sessionInfo))
      << "state=" + std::to_string(sessionInfo.state);

  // Objects of the fixture token.
  CK_OBJECT_HANDLE privateKey =
      findOne(f, t, session, "private key", CKO_PRIVATE_KEY, softhsm_fixture::kKeyLabel);
  CK_OBJECT_HANDLE publicKey =
      findOne(f, t, session, "public key", CKO_PUBLIC_KEY, softhsm_fixture::kKeyLabel);
  CK_OBJECT_HANDLE certificate =
      findOne(f, t, session, "certificate", CKO_CERTIFICATE, softhsm_fixture::kCertLabel);
  CK_ULONG bits = 0;
  // The null pValue asks only for the modulus length, while bits is filled in the same call.
  CK_ATTRIBUTE modulus[] = {{CKA_MODULUS, nullptr, 0}, {CKA_MODULUS_BITS, &bits, sizeof bits}};
  t.step("C_GetAttributeValue(modulus size)", f.C_GetAttributeValue(session, publicKey, modulus, 2))
      << "length=" + std::to_string(modulus[0].ulValueLen) + " bits=" + std::to_string(bits);
  std::vector<CK_BYTE> modulusValue(modulus[0].ulValueLen);
  modulus[0].pValue = modulusValue.data();
  // Passing a count of 1 re-reads only the modulus, now into a buffer of the reported length.
  t.step("C_GetAttributeValue(modulus)", f.C_GetAttributeValue(session, publicKey, modulus, 1))
      << hex(modulusValue.data(), modulus[0].ulValueLen);
  // The certificate must fit in 4096 bytes for its value to be read here.
  std::vector<CK_BYTE> certValue(4096);
  CK_ATTRIBUTE certAttr[] = {{CKA_VALUE, certValue.data(), certValue.size()}};
  t.step("C_GetAttributeValue(certificate)",
         f.C_GetAttributeValue(session, certificate, certAttr, 1))
      << hex(certValue.data(), certAttr[0].ulValueLen);
  // An attribute type with no definition. The module should report it invalid and set the length
  // to CK_UNAVAILABLE_INFORMATION, which the cast to long prints as -1.
  CK_ATTRIBUTE unknown[] = {{0x7FFFFFF0UL, nullptr, 0}};
  t.step("C_GetAttributeValue(unknown type)",
         f.C_GetAttributeValue(session, privateKey, unknown, 1))
      << "length=" + std::to_string(static_cast<long>(unknown[0].ulValueLen));

  // Sign and verify.
  CK_BYTE data[] = "the data to sign, digest and encrypt";
  // Leaves out the literal's NUL, giving 36 bytes.
  const CK_ULONG dataLength = sizeof data - 1;
  CK_MECHANISM sha256Rsa{CKM_SHA256_RSA_PKCS, nullptr, 0};
  t.step("C_SignInit", f.C_SignInit(session, &sha256Rsa, privateKey));
  CK_ULONG signatureLength = 0;
  t.step("C_Sign(length)", f.C_Sign(session, data, dataLength, nullptr, &signatureLength))
      << "length=" + std::to_string(signatureLength);
  std::vector<CK_BYTE> signature(signatureLength);
  // A 10-byte buffer draws CKR_BUFFER_TOO_SMALL along with the needed length. Under PKCS#11 that
  // answer does not end the signing operation, so the next C_Sign still works.
  CK_ULONG tooShort = 10;
  t.step("C_Sign(small buffer)", f.C_Sign(session, data, dataLength, signature.data(), &tooShort))
      << "length=" + std::to_string(tooShort);
  t.step("C_Sign", f.C_Sign(session, data, dataLength, signature.data(), &signatureLength))
      << hex(signature.data(), signatureLength);
  t.step("C_VerifyInit", f.C_VerifyInit(session, &sha256Rsa, publicKey));
  t.step("C_Verify(good)",
         f.C_Verify(session, data, dataLength, signature.data(), signatureLength));
  // Flips one bit so that the second verification must fail. C_Verify ends the operation, so it is
  // initialised again first.
  signature[5] ^= 0x40;
  t.step("C_VerifyInit(again)", f.C_VerifyInit(session, &sha256Rsa, publicKey));
  t.step("C_Verify(damaged)",
         f.C_Verify(session, data, dataLength, signature.data(), signatureLength));
  CK_MECHANISM rawRsa{CKM_RSA_PKCS, nullptr, 0};
  // Raw PKCS#1 recovery from the damaged signature; only the result code is recorded.
  t.step("C_VerifyRecoverInit", f.C_VerifyRecoverInit(session, &rawRsa, publicKey));
  CK_BYTE recovered[512];
  CK_ULONG recoveredLength = sizeof recovered;
  t.step("C_VerifyRecover", f.C_VerifyRecover(session, signature.data(), signatureLength, recovered,
                                              &recoveredLength));

  // Digest, whole and in parts.
  CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
  // count is reused merely as an output location for a call expected to fail as not initialised.
  t.step("C_Digest(not initialised)", f.C_Digest(session, data, dataLength, nullptr, &count));
  t.step("C_DigestInit", f.C_DigestInit(session, &sha256));
  CK_BYTE digest[64];
  CK_ULONG digestLength = sizeof digest;
  t.step("C_Digest", f.C_Digest(session, data, dataLength, digest, &digestLength))
      << hex(digest, digestLength);
  t.step("C_DigestInit(parts)", f.C_DigestInit(session, &sha256));
  // Splits the 36 bytes into 10 and 26; the resulting digest should match the one-shot digest
  // above.
  t.step("C_DigestUpdate(1)", f.C_DigestUpdate(session, data, 10));
  t.step("C_DigestUpdate(2)", f.C_DigestUpdate(session, data + 10, dataLength - 10));
  // Reset because C_Digest replaced it with the actual length, 32 for SHA-256.
  digestLength = sizeof digest;
  t.step("C_DigestFinal", f.C_DigestFinal(session, digest, &digestLength))
      << hex(digest, digestLength);

  // Random.
  CK_BYTE seed[] = {1, 2, 3, 4};
  t.step("C_SeedRandom", f.C_SeedRandom(session, seed, sizeof seed));
  CK_BYTE random1[32] = {}, random2[32] = {};
  CK_RV rv1 = f.C_GenerateRandom(session, random1, sizeof random1);
  CK_RV rv2 = f.C_GenerateRandom(session, random2, sizeof random2);
  // The OR of the two codes is 0 only when both calls returned CKR_OK.
  t.step("C_GenerateRandom", rv1 | rv2)
      << (std::memcmp(random1, random2, sizeof random1) != 0 ? "differ" : "equal");

  // Secret keys of known value, so that encryption and wrapping give comparable output.
  CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
  CK_KEY_TYPE aes = CKK_AES;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_BYTE value1[32], value2[32];
  // Fixed values 0x00..0x1f and 0xa0..0xbf make the ciphertext and the wrapped key the same on
  // every run.
  for (int i = 0; i < 32; ++i) {
    value1[i] = static_cast<CK_BYTE>(i);
    value2[i] = static_cast<CK_BYTE>(0xA0 + i);
  }
  // Creates a session-only (CKA_TOKEN false) 32-byte AES key allowed for every use. It is
  // extractable and non-sensitive, so it can be wrapped and its value read back.
  auto createKey = [&](const char *name, CK_BYTE *value) {
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &secretClass, sizeof secretClass},
                           {CKA_KEY_TYPE, &aes, sizeof aes},
                           {CKA_TOKEN, &no, 1},
                           {CKA_VALUE, value, 32},
                           {CKA_ENCRYPT, &yes, 1},
                           {CKA_DECRYPT, &yes, 1},
                           {CKA_WRAP, &yes, 1},
                           {CKA_UNWRAP, &yes, 1},
                           {CKA_EXTRACTABLE, &yes, 1},
                           {CKA_SENSITIVE, &no, 1},
                           {CKA_LABEL, const_cast<char *>(name), std::strlen(name)}};
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    t.step(std::string("C_CreateObject(") + name + ")",
           f.C_CreateObject(session, tmpl, sizeof tmpl / sizeof tmpl[0], &key));
    return key;
  };
  CK_OBJECT_HANDLE key1 = createKey("key1", value1);
  CK_OBJECT_HANDLE key2 = createKey("key2", value2);

  CK_BYTE iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  // CBC with PKCS padding pads the 36 bytes to 48, which the length query should report.
  CK_MECHANISM aesCbc{CKM_AES_CBC_PAD, iv, sizeof iv};
  t.step("C_EncryptInit", f.C_EncryptInit(session, &aesCbc, key1));
  CK_ULONG cipherLength = 0;
  t.step("C_Encrypt(length)", f.C_Encrypt(session, data, dataLength, nullptr, &cipherLength))
      << "length=" + std::to_string(cipherLength);
  std::vector<CK_BYTE> cipher(cipherLength);
  t.step("C_Encrypt", f.C_Encrypt(session, data, dataLength, cipher.data(), &cipherLength))
      << hex(cipher.data(), cipherLength);
  // Same key and IV, so the pieces should join into the one-shot ciphertext. Before each call
  // partLength is set to the space left after total. For example, 20 bytes may give 16 out with 4
  // held, the next 16 give 16 more, and Final gives the last padded 16, 48 in all.
  t.step("C_EncryptInit(parts)", f.C_EncryptInit(session, &aesCbc, key1));
  CK_BYTE parts[128];
  CK_ULONG partLength = sizeof parts, total = 0;
  t.step("C_EncryptUpdate", f.C_EncryptUpdate(session, data, 20, parts, &partLength));
  total += partLength;
  partLength = sizeof parts - total;
  t.step("C_EncryptUpdate(2)",
         f.C_EncryptUpdate(session, data + 20, dataLength - 20, parts + total, &partLength));
  total += partLength;
  partLength = sizeof parts - total;
  t.step("C_EncryptFinal", f.C_EncryptFinal(session, parts + total, &partLength));
  total += partLength;
  t.step("encrypted in parts", CKR_OK) << hex(parts, total);
  t.step("C_DecryptInit", f.C_DecryptInit(session, &aesCbc, key1));
  CK_BYTE plain[128];
  CK_ULONG plainLength = sizeof plain, plainTotal = 0;
  // With padding, decryption may hold back the last block until C_DecryptFinal strips the pad,
  // which is why the totals are added up.
  t.step("C_DecryptUpdate",
         f.C_DecryptUpdate(session, cipher.data(), cipherLength, plain, &plainLength));
  plainTotal += plainLength;
  plainLength = sizeof plain - plainTotal;
  t.step("C_DecryptFinal", f.C_DecryptFinal(session, plain + plainTotal, &plainLength));
  plainTotal += plainLength;
  t.step("decrypted", CKR_OK) << std::string(reinterpret_cast<char *>(plain), plainTotal);

  // Key wrapping, unwrapping and generation.
  CK_MECHANISM keyWrap{CKM_AES_KEY_WRAP, nullptr, 0};
  CK_ULONG wrappedLength = 0;
  // AES key wrap adds 8 bytes, so wrapping the 32-byte key2 under key1 should give 40.
  t.step("C_WrapKey(length)", f.C_WrapKey(session, &keyWrap, key1, key2, nullptr, &wrappedLength))
      << "length=" + std::to_string(wrappedLength);
  std::vector<CK_BYTE> wrapped(wrappedLength);
  t.step("C_WrapKey", f.C_WrapKey(session, &keyWrap, key1, key2, wrapped.data(), &wrappedLength))
      << hex(wrapped.data(), wrappedLength);
  CK_ATTRIBUTE unwrapTemplate[] = {{CKA_CLASS, &secretClass, sizeof secretClass},
                                   {CKA_KEY_TYPE, &aes, sizeof aes},
                                   {CKA_TOKEN, &no, 1},
                                   {CKA_EXTRACTABLE, &yes, 1},
                                   {CKA_SENSITIVE, &no, 1}};
  CK_OBJECT_HANDLE unwrapped = CK_INVALID_HANDLE;
  // Unwrapping under key1 should create a new session key whose value, read next, equals value2.
  t.step("C_UnwrapKey", f.C_UnwrapKey(session, &keyWrap, key1, wrapped.data(), wrappedLength,
                                      unwrapTemplate, 5, &unwrapped));
  CK_BYTE unwrappedValue[32] = {};
  CK_ATTRIBUTE valueAttr[] = {{CKA_VALUE, unwrappedValue, sizeof unwrappedValue}};
  t.step("C_GetAttributeValue(unwrapped)", f.C_GetAttributeValue(session, unwrapped, valueAttr, 1))
      << hex(unwrappedValue, valueAttr[0].ulValueLen);
  CK_MECHANISM aesGen{CKM_AES_KEY_GEN, nullptr, 0};
  CK_ULONG keyLength = 16;
  // Requests a 16-byte session AES key; the length is read back afterwards.
  CK_ATTRIBUTE genTemplate[] = {{CKA_VALUE_LEN, &keyLength, sizeof keyLength}, {CKA_TOKEN, &no, 1}};
  CK_OBJECT_HANDLE generated = CK_INVALID_HANDLE;
  t.step("C_GenerateKey", f.C_GenerateKey(session, &aesGen, genTemplate, 2, &generated));
  CK_ULONG generatedLength = 0;
  CK_ATTRIBUTE lengthAttr[] = {{CKA_VALUE_LEN, &generatedLength, sizeof generatedLength}};
  t.step("C_GetAttributeValue(generated)", f.C_GetAttributeValue(session, generated, lengthAttr, 1))
      << "length=" + std::to_string(generatedLength);

  // Attributes changed, objects destroyed.
  char label[] = "renamed";
  // The length 7 leaves out the NUL.
  CK_ATTRIBUTE newLabel[] = {{CKA_LABEL, label, 7}};
  t.step("C_SetAttributeValue", f.C_SetAttributeValue(session, key2, newLabel, 1));
  char readLabel[32] = {};
  CK_ATTRIBUTE labelAttr[] = {{CKA_LABEL, readLabel, sizeof readLabel}};
  t.step("C_GetAttributeValue(label)", f.C_GetAttributeValue(session, key2, labelAttr, 1))
      << std::string(readLabel, labelAttr[0].ulValueLen);
  t.step("C_DestroyObject", f.C_DestroyObject(session, key2));
  // After C_DestroyObject the handle is no longer valid, so this records the module's error.
  t.step("C_GetAttributeValue(destroyed)", f.C_GetAttributeValue(session, key2, labelAttr, 1));

  // PINs.
  t.step("C_SetPIN", f.C_SetPIN(session, utf8(softhsm_fixture::kUserPin), 6, utf8("654321"), 6));
  t.step("C_SetPIN(back)",
         f.C_SetPIN(session, utf8("654321"), 6, utf8(softhsm_fixture::kUserPin), 6));
  t.step("C_Logout", f.C_Logout(session));
  // Records the answer to logging out when no one is logged in.
  t.step("C_Logout(again)", f.C_Logout(session));
  t.step("C_Login(SO)", f.C_Login(session, CKU_SO, utf8(softhsm_fixture::kSoPin), 8));
  // As security officer, sets the user PIN to the same value it already had.
  t.step("C_InitPIN", f.C_InitPIN(session, utf8(softhsm_fixture::kUserPin), 6));
  t.step("C_Logout(SO)", f.C_Logout(session));

  CK_SLOT_ID eventSlot = 0;
  // CKF_DONT_BLOCK makes the call return at once; with no pending event, PKCS#11 returns
  // CKR_NO_EVENT.
  t.step("C_WaitForSlotEvent", f.C_WaitForSlotEvent(CKF_DONT_BLOCK, &eventSlot, nullptr));

  // Sessions closed one by one and all at once.
  t.step("C_CloseSession", f.C_CloseSession(session));
  // Records the answer for a handle that is already closed.
  t.step("C_CloseSession(again)", f.C_CloseSession(session));
  CK_SESSION_HANDLE second = CK_INVALID_HANDLE;
  t.step("C_OpenSession(second)",
         f.C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &second));
  // Closes the second session along with any others on the slot, so the query that follows reports
  // its handle as invalid.
  t.step("C_CloseAllSessions", f.C_CloseAllSessions(slot));
  t.step("C_GetSessionInfo(closed)", f.C_GetSessionInfo(second, &sessionInfo));

  t.step("C_Finalize", f.C_Finalize(nullptr));
  // Like the slot list call after it, this records the answers given once the library is
  // finalised.
  t.step("C_Finalize(again)", f.C_Finalize(nullptr));
  t.step("C_GetSlotList(after C_Finalize)", f.C_GetSlotList(CK_TRUE, nullptr, &count));
  return t.str();
}
