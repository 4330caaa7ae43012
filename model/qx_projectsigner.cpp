#include "model/qx_projectsigner.h"

#include <ctime>

#include "base/vinifile.h"
#include "system/errormessages.h"
#include "system/vcrypto.h"

using Vesk::VIniFile;
using Vesk::VRSA;
using Vesk::VSHA;
using Vesk::VString;
using Vesk::VStringList;

namespace Tr {

namespace {

constexpr int MinKeyNameLength = 3;
constexpr int MinSignerNameLength = 3;

VString numberedKey(const char* prefix, int n)
{
    return VString(prefix) + VString::fromInt(n);
}

// The digest's SHA-1 reads its words least significant byte first. The switch belongs to this
// thread and is off again on every way out, so no other hash runs in that mode by accident.
struct InverseHashMode {
    InverseHashMode() { VSHA::SetInverse(1); }
    ~InverseHashMode() { VSHA::SetInverse(0); }
    InverseHashMode(const InverseHashMode&) = delete;
    InverseHashMode& operator=(const InverseHashMode&) = delete;
};

// Whether a signature's key name and a key's name denote the same key: both trimmed, at least
// 3 characters, equal ignoring ASCII case. The signer picks its slot and the verifier its
// signatures this way, so a file always verifies with the key name it was signed under.
bool sameKeyName(const VString& a, const VString& b)
{
    const VString x = a.trim();
    return x.length() >= MinKeyNameLength && x.equalsIgnoreCase(b.trim());
}

}  // namespace

// ---- ProjectSignerBase ----

void ProjectSignerBase::error(const VString& text)
{
    if (sink)
        sink->error(text);
}

void ProjectSignerBase::error(const char* format, const VString& text)
{
    if (sink)
        sink->errors(VString(format), text.toUTF8());
}

void ProjectSignerBase::error(const char* format, int number)
{
    if (sink)
        sink->errors(VString(format), number);
}

// ---- Free functions ----

VString ProjectSigner_getHash(const VIniFile& ini, const VString& signerName,
                              unsigned char (&digest)[20])
{
    // The canonical text: the lines the INI writer would write without "Signatures", trimmed,
    // without empty and comment lines, sorted byte-wise, then the signer name as given.
    VStringList lines;
    ini.save(lines, 1, VString(SignaturesSection));
    VStringList kept(lines.getCount() + 1);
    int size = signerName.length();
    for (int i = 0; i < lines.getCount(); ++i) {
        const VString line = lines[i].trim();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        kept.add(line);
        size += line.length();
    }
    kept.sort(0);
    kept.add(signerName);
    VString text = VString::createEmpty(size);
    for (int i = 0; i < kept.getCount(); ++i)
        text.append(kept[i]);

    VSHA sha;
    {
        InverseHashMode inverse;
        sha.addString(text);
        sha.finish();
    }
    sha.getHashDigest(digest);
    return sha.getHashString();
}

VString ProjectSigner_getSignature(const unsigned char (&digest)[20], const VString& privateKey)
{
    VRSA rsa;
    rsa.setKeySizeBits(1024);
    rsa.setPrivateKey(privateKey);
    const VString signature = rsa.sign(digest, 20);
    rsa.burn();
    return signature;
}

uint32_t ProjectSigner_getPackedDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    return (static_cast<uint32_t>(local.tm_year + 1900) & 0xFFFFu)
           | (static_cast<uint32_t>(local.tm_mon + 1) << 16)
           | (static_cast<uint32_t>(local.tm_mday) << 24);
}

// ---- ProjectSigner ----

ProjectSigner::ProjectSigner(const VString& privateKey, const VString& keyName,
                             const VString& signerName, Vesk::ErrorMessageCallback* sink)
    : ProjectSignerBase(sink), privateKey(privateKey), keyName(keyName), signerName(signerName)
{
}

void ProjectSigner::setPrivateKey(const VString& key, const VString& name)
{
    privateKey = key;
    keyName = name;
}

bool ProjectSigner::checkKey() const
{
    return privateKey.length() == SignerPrivateKeyLength;
}

int ProjectSigner::sign(VIniFile& ini)
{
    keyName = keyName.trim();
    lastDigest = VString();
    if (!checkKey()) {
        error(VString("invalid private key for signing project file."));
        return 0;
    }
    if (keyName.length() < MinKeyNameLength) {
        error(VString("internal Error: private key name is not valid."));
        return 0;
    }
    if (signerName.trim().length() < MinSignerNameLength) {
        error(VString("required registered user name is missing"));
        return 0;
    }

    // The INI writer turns line breaks into blanks; signing that stored form keeps the file
    // verifiable after it is saved and read back.
    const VString signedBy = signerName.replaceAll(VString("\r"), VString(" "))
                                 .replaceAll(VString("\n"), VString(" "));
    unsigned char digest[20];
    lastDigest = ProjectSigner_getHash(ini, signedBy, digest);
    const VString signature = ProjectSigner_getSignature(digest, privateKey);
    // A key of the right length that does not decode gives no signature: writing an empty one
    // and reporting success would leave a file that looks signed but never verifies.
    if (signature.length() != ProjectSignatureLength) {
        lastDigest = VString();
        error(VString("invalid private key for signing project file."));
        return 0;
    }

    const VString section(SignaturesSection);
    int n = 1;
    VString name;
    for (;; ++n) {
        name = ini.getString(section, numberedKey(SignatureNameKey, n)).trim();
        if (name.isEmpty() || sameKeyName(name, keyName))
            break;
    }
    if (name.isEmpty())
        ini.setString(section, numberedKey(SignatureNameKey, n), keyName);
    ini.setString(section, numberedKey(SignatureKey, n), signature);
    ini.setString(section, numberedKey(SignedByKey, n), signedBy);
    ini.setFileHeader(VString(SignedProjectHeader));
    return 1;
}

int ProjectSigner::sign(const VString& fileName)
{
    lastDigest = VString();
    VIniFile ini(fileName);
    if (!ini.load()) {
        error("Error: cannot load file: %s", fileName);
        return 0;
    }
    if (!sign(ini))
        return 0;
    if (!ini.save()) {
        error("ERROR: cannot save file: %s", fileName);
        return 0;
    }
    return 1;
}

// ---- ProjectVerifier ----

ProjectVerifier::ProjectVerifier(Vesk::ErrorMessageCallback* sink) : ProjectSignerBase(sink) {}

ProjectVerifier::ProjectVerifier(const VStringList& keys, const VStringList& names,
                                 Vesk::ErrorMessageCallback* sink)
    : ProjectSignerBase(sink), publicKeys(keys), keyNames(names)
{
}

void ProjectVerifier::setPublicKeys(const VStringList& keys, const VStringList& names)
{
    publicKeys = keys;
    keyNames = names;
}

void ProjectVerifier::addPublicKey(const VString& publicKey, const VString& keyName)
{
    if (publicKey.isEmpty() || keyName.isEmpty())
        return;
    publicKeys.add(publicKey);
    keyNames.add(keyName);
}

void ProjectVerifier::removePublicKeys()
{
    publicKeys.clear();
    keyNames.clear();
}

void ProjectVerifier::reset()
{
    matchedKey = -1;
    signerName = VString();
    lastDigest = VString();
}

int ProjectVerifier::verify(const VIniFile& ini)
{
    reset();
    const VString section(SignaturesSection);
    VStringList names;
    for (int n = 1;; ++n) {
        const VString name = ini.getString(section, numberedKey(SignatureNameKey, n));
        // The signer stops at the same place: a blank name is an empty slot.
        if (name.trim().isEmpty())
            break;
        names.add(name);
    }

    for (int k = 0; k < publicKeys.getCount(); ++k) {
        // A key without a name (shorter name list) matches no signature.
        const VString keyName = k < keyNames.getCount() ? keyNames[k] : VString();
        for (int i = 0; i < names.getCount(); ++i) {
            if (!sameKeyName(names[i], keyName))
                continue;
            const int n = i + 1;
            const VString signature = ini.getString(section, numberedKey(SignatureKey, n));
            const VString signedBy = ini.getString(section, numberedKey(SignedByKey, n));
            if (signature.length() == ProjectSignatureLength
                && verifySignature(ini, publicKeys[k], signature, signedBy)) {
                matchedKey = k;
                signerName = signedBy;
                return 1;
            }
        }
    }
    lastDigest = VString();
    return 0;
}

int ProjectVerifier::verify(const VString& fileName)
{
    reset();
    VIniFile ini(fileName);
    if (!ini.load()) {
        error("cannot load file: %s", fileName);
        return 0;
    }
    return verify(ini);
}

int ProjectVerifier::verifySignature(const VIniFile& ini, const VString& publicKey,
                                     const VString& signature, const VString& signedBy)
{
    if (signedBy.trim().length() < MinSignerNameLength)
        return 0;
    unsigned char digest[20];
    lastDigest = ProjectSigner_getHash(ini, signedBy, digest);
    VRSA rsa;
    rsa.setKeySizeBits(1024);
    rsa.setPublicKey(publicKey);
    return rsa.verify(digest, 20, signature) ? 1 : 0;
}

}  // namespace Tr
