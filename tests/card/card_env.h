// Test environment of the card mode: a throw-away card (make_card.sh: SoftHSM2 tokens "1-auth",
// "2-sign" and "3-empty"), the card module (card_module.cpp) at the middleware's module path,
// the application log, and the message box a child process shows before it exits.
// OpenSSL's headers must come before the platform's wincrypt.h (its X509_NAME is a macro):
// include this header, or OpenSSL's, first.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cryptoki.h"
#include "pkcs11_exports.h"
#include "softhsm_token.h"

namespace cardtest {

inline std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

using softhsm_fixture::prefix;

inline bool run(const std::string &command) { return std::system(command.c_str()) == 0; }

inline std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string readLog() { return readText(prefix() + "/drive_c/Temp/trelvik.log"); }

inline size_t countOf(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Every attribute the card road writes for a certificate object, each as its bytes, described as
// text so that a difference shows which attribute it is in.
struct CertificateObject {
    std::string cls, type, token, label, subject, issuer, serial, id, value;

    std::string describe() const
    {
        static const char digits[] = "0123456789abcdef";
        auto hex = [](const std::string &bytes) {
            std::string out;
            for (unsigned char b : bytes) {
                out += digits[b >> 4];
                out += digits[b & 15];
            }
            return out;
        };
        return "class " + hex(cls) + "\ntype " + hex(type) + "\ntoken " + hex(token) + "\nlabel " + label +
               "\nsubject " + hex(subject) + "\nissuer " + hex(issuer) + "\nserial " + hex(serial) + "\nid " +
               hex(id) + "\nvalue " + hex(value) + "\n";
    }
};

inline std::string attributeOf(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    CK_ATTRIBUTE a = {type, nullptr, 0};
    if (C_GetAttributeValue(session, object, &a, 1) != CKR_OK) return "<unreadable>";
    std::string value(a.ulValueLen, '\0');
    a.pValue = &value[0];
    if (C_GetAttributeValue(session, object, &a, 1) != CKR_OK) return "<unreadable>";
    return value;
}

// The certificate objects labelled `label` on the slot, read back from the token.
inline std::vector<CertificateObject> certificatesLabelled(CK_SLOT_ID slot, const std::string &label)
{
    std::vector<CertificateObject> out;
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, const_cast<char *>(label.data()), label.size()}};
    EXPECT_EQ(C_FindObjectsInit(session, search, 2), CKR_OK);
    CK_OBJECT_HANDLE object;
    CK_ULONG found = 0;
    while (C_FindObjects(session, &object, 1, &found) == CKR_OK && found == 1) {
        CertificateObject o;
        o.cls = attributeOf(session, object, CKA_CLASS);
        o.type = attributeOf(session, object, CKA_CERTIFICATE_TYPE);
        o.token = attributeOf(session, object, CKA_TOKEN);
        o.label = attributeOf(session, object, CKA_LABEL);
        o.subject = attributeOf(session, object, CKA_SUBJECT);
        o.issuer = attributeOf(session, object, CKA_ISSUER);
        o.serial = attributeOf(session, object, CKA_SERIAL_NUMBER);
        o.id = attributeOf(session, object, CKA_ID);
        o.value = attributeOf(session, object, CKA_VALUE);
        out.push_back(o);
    }
    C_FindObjectsFinal(session);
    C_CloseSession(session);
    return out;
}

// What writing the certificate `der` linked to key identifier `id` must store: names and serial
// number as OpenSSL encodes them, the serial number as a DER INTEGER.
inline CertificateObject expectedCertificateObject(const std::string &der, const std::string &id)
{
    CertificateObject o;
    const CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    const CK_CERTIFICATE_TYPE type = CKC_X_509;
    o.cls.assign(reinterpret_cast<const char *>(&cls), sizeof cls);
    o.type.assign(reinterpret_cast<const char *>(&type), sizeof type);
    o.token = std::string(1, CK_TRUE);
    o.label = "Digital Signature";
    o.id = id;
    o.value = der;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
    X509 *x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x509) return o;
    // The DER of one part of the certificate, from an i2d_ function of OpenSSL.
    auto encoded = [](auto i2d, auto *part) {
        unsigned char *bytes = nullptr;
        const int length = i2d(part, &bytes);
        std::string out = length > 0 ? std::string(reinterpret_cast<char *>(bytes), length) : "<no encoding>";
        OPENSSL_free(bytes);
        return out;
    };
    o.subject = encoded(i2d_X509_NAME, X509_get_subject_name(x509));
    o.issuer = encoded(i2d_X509_NAME, X509_get_issuer_name(x509));
    o.serial = encoded(i2d_ASN1_INTEGER, X509_get_serialNumber(x509));
    X509_free(x509);
    return o;
}

// Makes the card once per test program (a child of a death test finds it made) and gives every
// test its own copy, so that a written certificate does not reach the next test.
class CardTest : public ::testing::Test
{
protected:
    static std::string cardTemplate() { return env("SANDIVO_TEST_TMP") + "/card-template"; }

    static void SetUpTestSuite()
    {
        if (::access((cardTemplate() + "/softhsm2.conf").c_str(), F_OK) != 0) {
            ASSERT_TRUE(run("'" + env("SANDIVO_SOURCE_DIR") + "/tests/card/make_card.sh' '" + cardTemplate() +
                            "' --with-empty >/dev/null"));
        }
    }

    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_TRUE(run("mkdir -p '" + prefix() + "/drive_c/Temp'"));
        std::string dir = env("SANDIVO_TEST_TMP") + "/card.XXXXXX";
        ASSERT_NE(::mkdtemp(&dir[0]), nullptr);
        card_ = dir;
        ASSERT_TRUE(run("cp -a '" + cardTemplate() + "/tokens' '" + card_ + "/tokens'"));
        std::ofstream(card_ + "/softhsm2.conf") << "directories.tokendir = " << card_
                                                << "/tokens\nobjectstore.backend = file\n"
                                                   "log.level = ERROR\nslots.removable = false\n";
        ::setenv("SOFTHSM2_CONF", (card_ + "/softhsm2.conf").c_str(), 1);
        ::unsetenv("CARD_MODULE_WRITE_PROTECTED");
        ::unsetenv("CARD_MODULE_SLOTS");
        ASSERT_TRUE(softhsm_fixture::placeMiddlewareModule(CARD_MODULE));
    }

    void TearDown() override
    {
        // The next test's copy of the card is read at its first C_Initialize.
        C_Finalize(nullptr);
    }

    // Removes every initialised token: a reader without a card.
    void removeCard() { ASSERT_TRUE(run("rm -rf '" + card_ + "/tokens/'*")); }

    std::string card_;
};

// What a child process showed in its message box, written when it exits, for the parent.
struct BoxReport {
    std::string caption;
    unsigned icon = 0;
    std::string text;
};

inline std::string boxReportPath() { return env("SANDIVO_TEST_TMP") + "/box-report.txt"; }

inline void writeBoxReport(const std::string &caption, unsigned icon, const std::string &text)
{
    std::ofstream(boxReportPath()) << caption << "\n" << icon << "\n" << text;
}

inline BoxReport readBoxReport()
{
    std::istringstream in(readText(boxReportPath()));
    BoxReport report;
    std::string icon;
    std::getline(in, report.caption);
    std::getline(in, icon);
    std::getline(in, report.text, '\0');
    report.icon = icon.empty() ? 0 : static_cast<unsigned>(std::stoul(icon));
    return report;
}

}  // namespace cardtest
