// Project signatures: RSA signatures over a digest of a project file's INI content, each made
// with a named private key and kept in the file's "Signatures" section. The master object
// verifies a project against the public keys it knows before loading it; the signer adds or
// replaces one key's signature. The digest and the section are a file format: both sides and
// every signed file in the field depend on them, so neither may change.
#pragma once

#include <cstdint>

#include "base/vstring.h"
#include "base/vstringlist.h"

namespace Vesk {
class ErrorMessageCallback;
class VIniFile;
}  // namespace Vesk

namespace Tr {

// The section holding the signatures, and its keys (each followed by the signature's number,
// counted from 1 in decimal without gaps).
constexpr const char* SignaturesSection = "Signatures";
constexpr const char* SignatureNameKey = "SigName-";
constexpr const char* SignatureKey = "Signature-";
constexpr const char* SignedByKey = "SignedBy-";

// The comment lines a signed file starts with.
constexpr const char* SignedProjectHeader =
    "; ------- Vesk Zintra: signed project file\n"
    "; ------- You can modify this file as you like, but that will invalidate the\n"
    "; ------- signature so that it cannot be opened in the VeskBox or QX Player anymore.\n"
    ";\n";

// Text length of a 1024-bit private key (PKCS#8 DER as Base64) and of a signature.
constexpr int SignerPrivateKeyLength = 844;
constexpr int ProjectSignatureLength = 172;

// The message sink shared by signer and verifier.
// Threading: an object is used by one thread at a time; the sink is called on that thread.
class ProjectSignerBase {
public:
    explicit ProjectSignerBase(Vesk::ErrorMessageCallback* sink) : sink(sink) {}

    // Each passes its message to the sink when there is one. Formats are literals.
    void error(const Vesk::VString& text);
    void error(const char* format, const Vesk::VString& text);
    void error(const char* format, int number);

protected:
    Vesk::ErrorMessageCallback* sink;  // may be null, not owned
};

// Adds or replaces the signature of one key in a project. The private key is held only in
// memory for signing: it never goes into a message, a file or the document.
// Invariants: the last digest is empty or the 40 upper-case hexadecimal digits of the last
// digest computed.
class ProjectSigner : public ProjectSignerBase {
public:
    ProjectSigner(const Vesk::VString& privateKey, const Vesk::VString& keyName,
                  const Vesk::VString& signerName, Vesk::ErrorMessageCallback* sink = nullptr);

    void setPrivateKey(const Vesk::VString& privateKey, const Vesk::VString& keyName);
    // Whether the private key has the length of a 1024-bit key's text.
    bool checkKey() const;

    // 1 when the document got this key's signature, else 0 (reported; the document is
    // unchanged). The signature replaces one whose key name is the same (trimmed, ignoring ASCII
    // case), else it goes into the first empty slot.
    int sign(Vesk::VIniFile& ini);
    // Loads the file, signs it and saves it back in one safe step; 1 or 0 (reported).
    int sign(const Vesk::VString& fileName);

    Vesk::VString getKeyName() const { return keyName; }
    Vesk::VString getSignerName() const { return signerName; }
    Vesk::VString getLastDigest() const { return lastDigest; }

private:
    Vesk::VString privateKey;
    Vesk::VString keyName;
    Vesk::VString signerName;
    Vesk::VString lastDigest;
};

// Checks a project's signatures against a list of named public keys; the first key (in list
// order) with a signature of the same key name that verifies wins. Key names match as the
// signer matches them: trimmed, at least 3 characters, ignoring ASCII case.
// Invariants: matched key is -1 and signer name empty unless the last verification succeeded.
class ProjectVerifier : public ProjectSignerBase {
public:
    explicit ProjectVerifier(Vesk::ErrorMessageCallback* sink = nullptr);
    // Entry k of keyNames names public key k.
    ProjectVerifier(const Vesk::VStringList& publicKeys, const Vesk::VStringList& keyNames,
                    Vesk::ErrorMessageCallback* sink = nullptr);

    void setPublicKeys(const Vesk::VStringList& publicKeys, const Vesk::VStringList& keyNames);
    // Appends the pair when both are non-empty.
    void addPublicKey(const Vesk::VString& publicKey, const Vesk::VString& keyName);
    void removePublicKeys();
    int getCountOfPublicKeys() const { return publicKeys.getCount(); }

    // 1 when a signature of the document verifies with one of the keys, else 0. A failed
    // verification reports nothing: the caller decides what to tell the user.
    int verify(const Vesk::VIniFile& ini);
    // Loads the file and verifies it; a file that cannot be loaded is reported and gives 0.
    int verify(const Vesk::VString& fileName);

    // 1 when the signature verifies with the public key over the document's digest for that
    // signer name; signer names shorter than 3 characters (trimmed) never verify.
    int verifySignature(const Vesk::VIniFile& ini, const Vesk::VString& publicKey,
                        const Vesk::VString& signature, const Vesk::VString& signerName);

    // After a successful verify: index of the key that verified, and the "signed by" text.
    int getMatchedKey() const { return matchedKey; }
    Vesk::VString getSignerName() const { return signerName; }
    Vesk::VString getLastDigest() const { return lastDigest; }

private:
    void reset();

    Vesk::VStringList publicKeys;
    Vesk::VStringList keyNames;
    int32_t matchedKey = -1;
    Vesk::VString signerName;
    Vesk::VString lastDigest;
};

// The digest of the document for the signer name, as 40 upper-case hexadecimal digits; fills
// digest with its 20 bytes. The section "Signatures" is left out, so signatures of several
// keys do not disturb one another.
Vesk::VString ProjectSigner_getHash(const Vesk::VIniFile& ini, const Vesk::VString& signerName,
                                    unsigned char (&digest)[20]);
// The Base64 signature (172 characters) of the digest with the private key; empty when the
// key cannot sign.
Vesk::VString ProjectSigner_getSignature(const unsigned char (&digest)[20],
                                         const Vesk::VString& privateKey);
// Today's local date: year in bits 0-15, month (1-12) in bits 16-23, day in bits 24-31.
uint32_t ProjectSigner_getPackedDate();

}  // namespace Tr
