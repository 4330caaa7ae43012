// Project signatures: the canonical digest, signing and verifying documents and files, and
// agreement with the OpenSSL command line in both directions.
#include "model/qx_projectsigner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/vinifile.h"
#include "system/errormessages.h"
#include "system/vcrypto.h"
#include "tests/support/temp_folder.h"

using Tr::ProjectSigner;
using Tr::ProjectVerifier;
using Vesk::ErrorMessageCollector;
using Vesk::VBase64;
using Vesk::VIniFile;
using Vesk::VSHA;
using Vesk::VString;
using Vesk::VStringList;

namespace {

std::string str(const VString& s)
{
    return std::string(s.c_str(), static_cast<size_t>(s.length()));
}

VString text(const std::string& s)
{
    return VString(s.c_str(), static_cast<int>(s.size()));
}

std::string dataPath(const std::string& name)
{
    const char* dir = std::getenv("QX_TEST_DATA");
    return (dir ? std::string(dir) : std::string(QX_SOURCE_DIR) + "/tests/data") + "/crypto/" + name;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A throw-away 1024-bit key made by OpenSSL (see tests/data/crypto/README.md): its PKCS#8 DER
// as Base64 is the library's private key text, its SubjectPublicKeyInfo DER the public one.
struct FixtureKey {
    VString privateKey = text(readFile(dataPath("key_pkcs8.b64")));
    VString publicKey = text(readFile(dataPath("pub_spki.b64")));
};

const FixtureKey& fixtureKey()
{
    static const FixtureKey k;
    return k;
}

VIniFile iniFrom(const std::string& content)
{
    VIniFile ini;
    ini.load(VStringList(text(content)));
    return ini;
}

const char* const SampleProject =
    "[Project]\n"
    "Version=2\n"
    "Author=Ana Lima\n"
    "\n"
    "[Preset.0]\n"
    "Name=Drums\n"
    "Active=1\n"
    "Incoming0=MIDI 90 24 7F\n"
    "\n"
    "[MIDI.routes]\n"
    "Route0=In A>Out B\n";

VString digestOf(const VIniFile& ini, const VString& signerName)
{
    unsigned char digest[20];
    return Tr::ProjectSigner_getHash(ini, signerName, digest);
}

std::vector<unsigned char> hexBytes(const VString& hex)
{
    std::vector<unsigned char> out;
    for (int i = 0; i + 1 < hex.length(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(str(hex).substr(i, 2), nullptr, 16)));
    return out;
}

VString signatureValue(const VIniFile& ini, int n)
{
    return ini.getString(VString("Signatures"), VString("Signature-") + VString::fromInt(n));
}

}  // namespace

// ---- The canonical digest ----

TEST(ProjectSignerDigest, HashesTheSortedTrimmedLinesAndSignerNameWithWordsReversed)
{
    VIniFile ini = iniFrom(
        "[Project]\nVersion=2\nAuthor=Ana Lima\n[Preset.0]\nName=Drums\nActive=1\n"
        "[Signatures]\nSigName-1=vendor\nSignature-1=xyz\nSignedBy-1=Ana Lima\n");
    // From a separate plain reference of SHA-1 with little-endian words over the text
    // "Active=1Author=Ana LimaName=DrumsVersion=2[Preset.0][Project]Ana Lima".
    const char* golden = "B93534D9340107F35D5E048C2CFB51AB2093CFA0";

    unsigned char digest[20];
    const VString hex = Tr::ProjectSigner_getHash(ini, VString("Ana Lima"), digest);
    EXPECT_EQ(str(hex), golden);
    EXPECT_EQ(std::vector<unsigned char>(digest, digest + 20), hexBytes(VString(golden)));
    EXPECT_EQ(VSHA::isInverse(), 0);
    // Standard hashes on this thread are untouched afterwards.
    EXPECT_EQ(str(VSHA::hash(VString("abc"))), "A9993E364706816ABA3E25717850C26C9CD0D89D");

    // The same text hashed here in inverse mode: the canonical text is exactly this.
    VSHA::SetInverse(1);
    const VString direct =
        VSHA::hash(VString("Active=1Author=Ana LimaName=DrumsVersion=2[Preset.0][Project]Ana Lima"));
    VSHA::SetInverse(0);
    EXPECT_EQ(str(direct), golden);
}

// The word-order switch is on only inside a digest and only on its own thread: standard hashes
// on other threads, at any moment, stay standard, and digests made at once agree.
TEST(ProjectSignerDigestThreads, DigestsLeaveStandardHashesOnOtherThreadsAlone)
{
    const VIniFile ini = iniFrom(SampleProject);
    const std::string expected = str(digestOf(ini, VString("Ana Lima")));
    const std::string abc = "A9993E364706816ABA3E25717850C26C9CD0D89D";
    int wrongDigests = 0;
    int wrongDigestsThere = 0;
    int wrongStandard = 0;
    std::thread digests([&] {
        for (int i = 0; i < 300; ++i)
            wrongDigestsThere += str(digestOf(ini, VString("Ana Lima"))) != expected;
    });
    std::thread standard([&] {
        for (int i = 0; i < 3000; ++i)
            wrongStandard += str(VSHA::hash(VString("abc"))) != abc;
    });
    for (int i = 0; i < 300; ++i)
        wrongDigests += str(digestOf(ini, VString("Ana Lima"))) != expected;
    digests.join();
    standard.join();
    EXPECT_EQ(wrongDigests, 0);
    EXPECT_EQ(wrongDigestsThere, 0);
    EXPECT_EQ(wrongStandard, 0);
}

TEST(ProjectSignerDigest, IgnoresLayoutButNotContent)
{
    const VString base = digestOf(iniFrom(SampleProject), VString("Ana Lima"));
    ASSERT_EQ(base.length(), 40);

    struct Case {
        const char* what;
        const char* content;
        const char* signer;
        bool same;
    };
    const Case cases[] = {
        {"sections and keys reordered, indented, blank and comment lines",
         "; a comment\n"
         "  [MIDI.routes]  \n"
         "   Route0=In A>Out B\n"
         "\n\n"
         "[Preset.0]\n"
         "Incoming0=MIDI 90 24 7F\n"
         "  Active=1\n"
         "; another comment\n"
         "Name=Drums\n"
         "[Project]\n"
         "Author=Ana Lima\n"
         "Version=2\n",
         "Ana Lima", true},
        {"a signatures section of any letter case",
         "[Project]\nVersion=2\nAuthor=Ana Lima\n[Preset.0]\nName=Drums\nActive=1\n"
         "Incoming0=MIDI 90 24 7F\n[MIDI.routes]\nRoute0=In A>Out B\n"
         "[sIgNaTuReS]\nSigName-1=anything\n",
         "Ana Lima", true},
        {"an empty section", nullptr, "Ana Lima", true},
        {"one value changed",
         "[Project]\nVersion=2\nAuthor=Ana Lima\n[Preset.0]\nName=Drums\nActive=0\n"
         "Incoming0=MIDI 90 24 7F\n[MIDI.routes]\nRoute0=In A>Out B\n",
         "Ana Lima", false},
        {"one key renamed",
         "[Project]\nVersion=2\nAuthor=Ana Lima\n[Preset.0]\nName=Drums\nActive=1\n"
         "Incoming1=MIDI 90 24 7F\n[MIDI.routes]\nRoute0=In A>Out B\n",
         "Ana Lima", false},
        {"a section renamed",
         "[Project]\nVersion=2\nAuthor=Ana Lima\n[Preset.1]\nName=Drums\nActive=1\n"
         "Incoming0=MIDI 90 24 7F\n[MIDI.routes]\nRoute0=In A>Out B\n",
         "Ana Lima", false},
        {"a key added",
         "[Project]\nVersion=2\nAuthor=Ana Lima\nComments=x\n[Preset.0]\nName=Drums\nActive=1\n"
         "Incoming0=MIDI 90 24 7F\n[MIDI.routes]\nRoute0=In A>Out B\n",
         "Ana Lima", false},
        {"another signer name", SampleProject, "Ana Lima ", false},
        {"another signer name", SampleProject, "ana lima", false},
    };
    for (const Case& c : cases) {
        VIniFile ini = iniFrom(c.content ? c.content : SampleProject);
        if (!c.content)
            ini.getSection(VString("Empty"), 1);
        const VString digest = digestOf(ini, VString(c.signer));
        if (c.same)
            EXPECT_EQ(str(digest), str(base)) << c.what;
        else
            EXPECT_NE(str(digest), str(base)) << c.what << " / " << c.signer;
    }
}

// ---- Signing and verifying documents ----

class ProjectSigning : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(fixtureKey().privateKey.length(), 844) << "test data missing: " << dataPath("");
        ASSERT_EQ(fixtureKey().publicKey.length(), 216);
    }

    ProjectSigner signer(const char* keyName = "vendor", const char* signerName = "Ana Lima")
    {
        return ProjectSigner(fixtureKey().privateKey, VString(keyName), VString(signerName),
                             &messages);
    }

    ProjectVerifier verifier(const char* keyName = "vendor")
    {
        ProjectVerifier v(&messages);
        v.addPublicKey(fixtureKey().publicKey, VString(keyName));
        return v;
    }

    ErrorMessageCollector messages;
};

TEST_F(ProjectSigning, SignedDocumentVerifiesAndNamesKeyAndSigner)
{
    VIniFile ini = iniFrom(SampleProject);
    ProjectSigner s = signer();
    ASSERT_EQ(s.sign(ini), 1) << str(messages.getText());
    EXPECT_EQ(str(s.getLastDigest()), str(digestOf(iniFrom(SampleProject), VString("Ana Lima"))));
    EXPECT_EQ(str(ini.getString(VString("Signatures"), VString("SigName-1"))), "vendor");
    EXPECT_EQ(signatureValue(ini, 1).length(), 172);
    EXPECT_EQ(str(ini.getString(VString("Signatures"), VString("SignedBy-1"))), "Ana Lima");

    ProjectVerifier v(&messages);
    v.addPublicKey(VString("unrelated key text"), VString("other"));
    v.addPublicKey(fixtureKey().publicKey, VString("vendor"));
    EXPECT_EQ(v.verify(ini), 1);
    EXPECT_EQ(v.getMatchedKey(), 1);
    EXPECT_EQ(str(v.getSignerName()), "Ana Lima");
    EXPECT_EQ(str(v.getLastDigest()), str(s.getLastDigest()));
    EXPECT_FALSE(messages.hasErrors());
}

TEST_F(ProjectSigning, UntrimmedSignerNameIsSignedAsGiven)
{
    VIniFile ini = iniFrom(SampleProject);
    ProjectSigner s = signer("vendor", "  Ana Lima ");
    ASSERT_EQ(s.sign(ini), 1);
    EXPECT_EQ(str(s.getLastDigest()), str(digestOf(ini, VString("  Ana Lima "))));
    // The INI writer keeps the value's blanks, so the file carries it as signed.
    EXPECT_EQ(str(ini.getString(VString("Signatures"), VString("SignedBy-1"))), "  Ana Lima ");
    EXPECT_EQ(verifier().verify(ini), 1);
}

TEST_F(ProjectSigning, AnyChangedValueKeyOrSectionInvalidates)
{
    VIniFile signedIni = iniFrom(SampleProject);
    ASSERT_EQ(signer().sign(signedIni), 1);
    VStringList sections;
    signedIni.getNamesOfSections(sections);
    int changes = 0;
    for (int s = 0; s < sections.getCount(); ++s) {
        VStringList keys;
        signedIni.getKeysOfSection(sections[s], keys);
        for (int k = 0; k < keys.getCount(); ++k) {
            const VString value = signedIni.getString(sections[s], keys[k]);
            const bool signatures = sections[s].equals("Signatures");
            const bool signedBy = keys[k].startsWith("SignedBy");
            // The value's last byte changed, and the key renamed.
            VIniFile changedValue = signedIni;
            changedValue.setString(sections[s], keys[k],
                                   VString(value, value.length() - 1) + (value.endsWith('x') ? "y" : "x"));
            VIniFile renamedKey = signedIni;
            renamedKey.deleteValue(sections[s], keys[k]);
            renamedKey.setString(sections[s], keys[k] + "x", value);
            if (!signatures || signedBy || keys[k].startsWith("Signature")) {
                EXPECT_EQ(verifier().verify(changedValue), 0) << str(sections[s]) << "/" << str(keys[k]);
                ++changes;
            }
            if (!signatures) {
                EXPECT_EQ(verifier().verify(renamedKey), 0) << str(sections[s]) << "/" << str(keys[k]);
                ++changes;
            }
        }
    }
    EXPECT_GE(changes, 8);
    // A renamed section: every key moves.
    VIniFile renamedSection = signedIni;
    VStringList lines;
    renamedSection.getSection(VString("Preset.0"), lines);
    renamedSection.deleteSection(VString("Preset.0"));
    renamedSection.getSection(VString("Preset.9"), 1).add(lines, 1);
    EXPECT_EQ(verifier().verify(renamedSection), 0);
    EXPECT_EQ(verifier().verify(signedIni), 1);
}

TEST_F(ProjectSigning, SameKeyNameInAnyCaseReplacesAndOtherKeysAreAdded)
{
    VIniFile ini = iniFrom(SampleProject);
    ASSERT_EQ(signer("vendor", "First Signer").sign(ini), 1);
    const VString first = signatureValue(ini, 1);
    ASSERT_EQ(signer("  VENDOR ", "Second Signer").sign(ini), 1);
    EXPECT_NE(str(signatureValue(ini, 1)), str(first));
    EXPECT_FALSE(ini.hasValue(VString("Signatures"), VString("SigName-2")));
    EXPECT_EQ(str(ini.getString(VString("Signatures"), VString("SignedBy-1"))), "Second Signer");

    // A second key goes into slot 2; the first signature stays valid.
    ProjectSigner dealer = signer("dealer", "Dealer Inc");
    ASSERT_EQ(dealer.sign(ini), 1);
    EXPECT_EQ(str(ini.getString(VString("Signatures"), VString("SigName-2"))), "dealer");
    EXPECT_EQ(str(ini.getString(VString("Signatures"), VString("SignedBy-2"))), "Dealer Inc");

    ProjectVerifier v = verifier("vendor");
    EXPECT_EQ(v.verify(ini), 1);
    EXPECT_EQ(str(v.getSignerName()), "Second Signer");
    ProjectVerifier d = verifier("dealer");
    EXPECT_EQ(d.verify(ini), 1);
    EXPECT_EQ(str(d.getSignerName()), "Dealer Inc");
}

TEST_F(ProjectSigning, SigningOrderDoesNotMatter)
{
    VIniFile a = iniFrom(SampleProject);
    VIniFile b = iniFrom(SampleProject);
    ASSERT_EQ(signer("vendor").sign(a), 1);
    ASSERT_EQ(signer("dealer").sign(a), 1);
    ASSERT_EQ(signer("dealer").sign(b), 1);
    ASSERT_EQ(signer("vendor").sign(b), 1);
    // PKCS#1 v1.5 signatures are deterministic: the same key signs the same digest alike.
    EXPECT_EQ(str(signatureValue(a, 1)), str(signatureValue(b, 2)));
    EXPECT_EQ(str(signatureValue(a, 2)), str(signatureValue(b, 1)));
}

// The signer finds a slot by trimmed name ignoring case; the verifier must find it the same way,
// or a file signed as "Vendor" over a slot named "vendor" would not verify with key "Vendor".
TEST_F(ProjectSigning, VerifierMatchesKeyNamesAsTheSignerDoes)
{
    struct Case {
        const char* fileName;
        const char* verifierName;
        int verifies;
    };
    const Case cases[] = {
        {"vendor", "vendor", 1},  {"vendor", "VENDOR", 1},  {"Vendor", " vendor ", 1},
        {" vendor", "vendor", 1}, {"vendor", "vendors", 0}, {"vendor", "vendo", 0},
        {"abc", "abc", 1},        {"ab", "ab", 0},          {"a", "a", 0},
        {"ab", " ab ", 0},
    };
    VIniFile signedIni = iniFrom(SampleProject);
    ASSERT_EQ(signer("abc").sign(signedIni), 1);
    for (const Case& c : cases) {
        VIniFile ini = signedIni;
        ini.setString(VString("Signatures"), VString("SigName-1"), VString(c.fileName));
        EXPECT_EQ(verifier(c.verifierName).verify(ini), c.verifies)
            << "'" << c.fileName << "' by '" << c.verifierName << "'";
        // The signer takes the same slot for the verifier's name (or refuses the name).
        ProjectSigner again = signer(c.verifierName);
        if (again.sign(ini)) {
            EXPECT_EQ(ini.hasValue(VString("Signatures"), VString("SigName-2")), !c.verifies)
                << "'" << c.fileName << "' by '" << c.verifierName << "'";
        } else {
            EXPECT_FALSE(c.verifies);
        }
    }
}

TEST_F(ProjectSigning, BrokenOrMissingSignaturesNeverVerify)
{
    VIniFile good = iniFrom(SampleProject);
    ASSERT_EQ(signer().sign(good), 1);
    const VString signature = signatureValue(good, 1);
    const VString sec("Signatures");

    struct Case {
        const char* what;
        const char* key;
        VString value;  // empty: the key is deleted
    };
    const Case cases[] = {
        {"171 characters", "Signature-1", VString(signature, 171)},
        {"173 characters", "Signature-1", signature + "A"},
        {"a changed character", "Signature-1",
         VString(signature, 10) + (signature[10] == 'A' ? "B" : "A") + VString(signature.c_str() + 11)},
        {"no signature", "Signature-1", VString()},
        {"no signed-by", "SignedBy-1", VString()},
        {"signed-by too short", "SignedBy-1", VString("An")},
        {"no key name", "SigName-1", VString()},
        {"a blank key name", "SigName-1", VString("   ")},
    };
    for (const Case& c : cases) {
        VIniFile ini = good;
        if (c.value.isEmpty())
            ini.deleteValue(sec, VString(c.key));
        else
            ini.setString(sec, VString(c.key), c.value);
        ProjectVerifier v = verifier();
        EXPECT_EQ(v.verify(ini), 0) << c.what;
        EXPECT_EQ(v.getMatchedKey(), -1) << c.what;
        EXPECT_TRUE(v.getSignerName().isEmpty()) << c.what;
        EXPECT_TRUE(v.getLastDigest().isEmpty()) << c.what;
    }

    // A verifier that matched once forgets it on the next failure.
    ProjectVerifier v = verifier();
    ASSERT_EQ(v.verify(good), 1);
    EXPECT_EQ(v.verify(iniFrom(SampleProject)), 0);
    EXPECT_EQ(v.getMatchedKey(), -1);
    EXPECT_TRUE(v.getSignerName().isEmpty());

    // No keys at all, and keys removed again.
    ProjectVerifier none(&messages);
    EXPECT_EQ(none.verify(good), 0);
    v.removePublicKeys();
    EXPECT_EQ(v.getCountOfPublicKeys(), 0);
    EXPECT_EQ(v.verify(good), 0);
    EXPECT_FALSE(messages.hasErrors()) << str(messages.getText());
}

TEST_F(ProjectSigning, SignatureNumberingStopsAtTheFirstGap)
{
    VIniFile ini = iniFrom(SampleProject);
    ASSERT_EQ(signer("first").sign(ini), 1);
    ASSERT_EQ(signer("second").sign(ini), 1);
    ASSERT_EQ(signer("third").sign(ini), 1);
    const VString sec("Signatures");
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(ini.hasValue(sec, VString("SigName-") + VString::fromInt(n))) << n;
    EXPECT_FALSE(ini.hasValue(sec, VString("SigName-4")));

    // Slot 2 removed: "third" sits beyond the gap and is not found.
    ini.deleteValue(sec, VString("SigName-2"));
    EXPECT_EQ(verifier("first").verify(ini), 1);
    EXPECT_EQ(verifier("third").verify(ini), 0);
    // The signer fills the gap rather than numbering past it.
    ASSERT_EQ(signer("fourth").sign(ini), 1);
    EXPECT_EQ(str(ini.getString(sec, VString("SigName-2"))), "fourth");
    EXPECT_EQ(verifier("fourth").verify(ini), 1);
    EXPECT_FALSE(ini.hasValue(sec, VString("SigName-4")));
}

TEST_F(ProjectSigning, SignerRefusesBadKeysAndNamesAndLeavesTheDocumentAlone)
{
    const VString key = fixtureKey().privateKey;
    struct Case {
        VString privateKey;
        const char* keyName;
        const char* signerName;
        const char* message;
    };
    const Case cases[] = {
        {VString(key, 843), "vendor", "Ana Lima", "ERROR: invalid private key for signing project file.\n"},
        {key + "A", "vendor", "Ana Lima", "ERROR: invalid private key for signing project file.\n"},
        {VString(), "vendor", "Ana Lima", "ERROR: invalid private key for signing project file.\n"},
        // Right length, not a key: no signature can be made, so nothing is written.
        {VString::fill(844, 'A'), "vendor", "Ana Lima",
         "ERROR: invalid private key for signing project file.\n"},
        {key, " ab ", "Ana Lima", "ERROR: internal Error: private key name is not valid.\n"},
        {key, "", "Ana Lima", "ERROR: internal Error: private key name is not valid.\n"},
        {key, "vendor", " Al  ", "ERROR: required registered user name is missing\n"},
        {key, "vendor", "", "ERROR: required registered user name is missing\n"},
    };
    for (const Case& c : cases) {
        messages.reset();
        VIniFile ini = iniFrom(SampleProject);
        const VIniFile before = ini;
        ProjectSigner s(c.privateKey, VString(c.keyName), VString(c.signerName), &messages);
        EXPECT_EQ(s.checkKey(), c.privateKey.length() == 844);
        EXPECT_EQ(s.sign(ini), 0) << c.message;
        EXPECT_EQ(str(messages.getText()), c.message);
        EXPECT_TRUE(ini == before) << c.message;
        EXPECT_TRUE(s.getLastDigest().isEmpty()) << c.message;
        // Without a sink the same refusal is silent.
        ProjectSigner quiet(c.privateKey, VString(c.keyName), VString(c.signerName));
        EXPECT_EQ(quiet.sign(ini), 0);
    }

    // setPrivateKey replaces key and name.
    ProjectSigner s(VString("short"), VString("x"), VString("Ana Lima"), &messages);
    EXPECT_FALSE(s.checkKey());
    s.setPrivateKey(key, VString(" vendor "));
    EXPECT_TRUE(s.checkKey());
    VIniFile ini = iniFrom(SampleProject);
    EXPECT_EQ(s.sign(ini), 1);
    EXPECT_EQ(str(s.getKeyName()), "vendor");
    EXPECT_EQ(verifier().verify(ini), 1);
}

TEST_F(ProjectSigning, AddPublicKeyNeedsKeyAndName)
{
    ProjectVerifier v(&messages);
    v.addPublicKey(VString(), VString("vendor"));
    v.addPublicKey(fixtureKey().publicKey, VString());
    EXPECT_EQ(v.getCountOfPublicKeys(), 0);
    VIniFile ini = iniFrom(SampleProject);
    ASSERT_EQ(signer().sign(ini), 1);
    EXPECT_EQ(v.verify(ini), 0);

    VStringList keys, names;
    keys.add(fixtureKey().publicKey);
    keys.add(fixtureKey().publicKey);
    names.add(VString("dealer"));  // the second key has no name: it matches nothing
    v.setPublicKeys(keys, names);
    EXPECT_EQ(v.verify(ini), 0);
    names.add(VString("vendor"));
    ProjectVerifier listed(keys, names, &messages);
    EXPECT_EQ(listed.verify(ini), 1);
    EXPECT_EQ(listed.getMatchedKey(), 1);
}

TEST(ProjectSignerDate, PacksTodaysLocalDate)
{
    auto packed = [](std::time_t t) {
        std::tm local {};
        localtime_r(&t, &local);
        return static_cast<uint32_t>(local.tm_year + 1900) | static_cast<uint32_t>(local.tm_mon + 1) << 16
               | static_cast<uint32_t>(local.tm_mday) << 24;
    };
    const uint32_t before = packed(std::time(nullptr));
    const uint32_t value = Tr::ProjectSigner_getPackedDate();
    const uint32_t after = packed(std::time(nullptr));
    EXPECT_TRUE(value == before || value == after) << std::hex << value;
    EXPECT_GE(value & 0xFFFFu, 2024u);
    EXPECT_GE((value >> 16) & 0xFFu, 1u);
    EXPECT_LE((value >> 16) & 0xFFu, 12u);
}

// ---- Files ----

class ProjectSigningFiles : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ASSERT_EQ(fixtureKey().privateKey.length(), 844) << "test data missing: " << dataPath("");
    }
    VString file(const std::string& name) const { return text(path(name)); }

    ErrorMessageCollector messages;
};

TEST_F(ProjectSigningFiles, SignsAFileInPlaceBehindTheHeaderAndVerifiesIt)
{
    writeBytes("song.vqxp", SampleProject);
    ProjectSigner signer(fixtureKey().privateKey, VString("vendor"), VString("Ana Lima"), &messages);
    ASSERT_EQ(signer.sign(file("song.vqxp")), 1) << str(messages.getText());
    EXPECT_EQ(signer.getLastDigest().length(), 40);

    const std::string signedText = readBytes("song.vqxp");
    const std::string header =
        "; ------- Vesk Zintra: signed project file\n"
        "; ------- You can modify this file as you like, but that will invalidate the\n"
        "; ------- signature so that it cannot be opened in the VeskBox or QX Player anymore.\n"
        ";\n";
    EXPECT_EQ(signedText.substr(0, header.size()), header);
    EXPECT_NE(signedText.find("[Signatures]\nSigName-1=vendor\nSignature-1="), std::string::npos)
        << signedText;
    EXPECT_NE(signedText.find("\nSignedBy-1=Ana Lima\n"), std::string::npos);

    ProjectVerifier verifier(&messages);
    verifier.addPublicKey(fixtureKey().publicKey, VString("vendor"));
    EXPECT_EQ(verifier.verify(file("song.vqxp")), 1);
    EXPECT_EQ(str(verifier.getSignerName()), "Ana Lima");

    // Layout changes by hand keep it valid; a changed byte in a value does not.
    std::string relaid = "; my notes\n\n  " + signedText;
    for (size_t at = relaid.find("\nName="); at != std::string::npos; at = std::string::npos)
        relaid.insert(at + 1, "   ");
    writeBytes("song.vqxp", relaid);
    EXPECT_EQ(verifier.verify(file("song.vqxp")), 1);
    std::string edited = signedText;
    edited.replace(edited.find("Drums"), 5, "Drumz");
    writeBytes("song.vqxp", edited);
    EXPECT_EQ(verifier.verify(file("song.vqxp")), 0);

    // A second key signs the file again; both signatures hold.
    writeBytes("song.vqxp", signedText);
    ProjectSigner dealer(fixtureKey().privateKey, VString("dealer"), VString("Dealer Inc"), &messages);
    ASSERT_EQ(dealer.sign(file("song.vqxp")), 1);
    EXPECT_EQ(verifier.verify(file("song.vqxp")), 1);
    ProjectVerifier second(&messages);
    second.addPublicKey(fixtureKey().publicKey, VString("dealer"));
    EXPECT_EQ(second.verify(file("song.vqxp")), 1);
    EXPECT_EQ(str(second.getSignerName()), "Dealer Inc");
    EXPECT_FALSE(messages.hasErrors()) << str(messages.getText());
}

// The file keeps a signer name's outer blanks; line breaks become blanks when the file is
// written, so the signer signs that form, or the saved file could never verify.
TEST_F(ProjectSigningFiles, SignerNamesSurviveTheFileAsSigned)
{
    ProjectVerifier verifier(&messages);
    verifier.addPublicKey(fixtureKey().publicKey, VString("vendor"));
    struct Case {
        const char* given;
        const char* stored;
    };
    const Case cases[] = {
        {"  Ana Lima ", "  Ana Lima "},
        {"Ana\nLima", "Ana Lima"},
        {"Ana\r\nLima\n", "Ana  Lima "},
    };
    for (const Case& c : cases) {
        writeBytes("song.vqxp", SampleProject);
        ProjectSigner signer(fixtureKey().privateKey, VString("vendor"), VString(c.given), &messages);
        ASSERT_EQ(signer.sign(file("song.vqxp")), 1);
        EXPECT_EQ(verifier.verify(file("song.vqxp")), 1) << readBytes("song.vqxp");
        EXPECT_EQ(str(verifier.getSignerName()), c.stored);
    }
    EXPECT_FALSE(messages.hasErrors()) << str(messages.getText());
}

TEST_F(ProjectSigningFiles, PrivateKeyIsNeverWrittenOrReported)
{
    writeBytes("song.vqxp", SampleProject);
    const std::string key = str(fixtureKey().privateKey);
    auto leaks = [&key](const std::string& where) {
        // Any 24-character piece of the key text.
        for (size_t at = 0; at + 24 <= key.size(); at += 12)
            if (where.find(key.substr(at, 24)) != std::string::npos)
                return true;
        return false;
    };
    ProjectSigner signer(fixtureKey().privateKey, VString("vendor"), VString("Ana Lima"), &messages);
    ASSERT_EQ(signer.sign(file("song.vqxp")), 1);
    EXPECT_FALSE(leaks(readBytes("song.vqxp")));

    // Refusals name the problem, never the key.
    ProjectSigner broken(VString(fixtureKey().privateKey, 843), VString("vendor"), VString("Ana Lima"),
                         &messages);
    EXPECT_EQ(broken.sign(file("song.vqxp")), 0);
    ProjectSigner unnamed(fixtureKey().privateKey, VString("v"), VString("Ana Lima"), &messages);
    EXPECT_EQ(unnamed.sign(file("song.vqxp")), 0);
    ProjectSigner nobody(fixtureKey().privateKey, VString("vendor"), VString(""), &messages);
    EXPECT_EQ(nobody.sign(file("song.vqxp")), 0);
    EXPECT_EQ(messages.getErrors().getCount(), 3);
    EXPECT_FALSE(leaks(str(messages.getText())));
    EXPECT_FALSE(leaks(readBytes("song.vqxp")));
}

TEST_F(ProjectSigningFiles, MissingFilesAreReportedAndLeftAlone)
{
    ProjectSigner signer(fixtureKey().privateKey, VString("vendor"), VString("Ana Lima"), &messages);
    EXPECT_EQ(signer.sign(file("none.vqxp")), 0);
    EXPECT_EQ(str(messages.getText()), "ERROR: Error: cannot load file: " + path("none.vqxp") + "\n");
    EXPECT_FALSE(exists("none.vqxp"));
    EXPECT_TRUE(signer.getLastDigest().isEmpty());

    messages.reset();
    ProjectVerifier verifier(&messages);
    verifier.addPublicKey(fixtureKey().publicKey, VString("vendor"));
    EXPECT_EQ(verifier.verify(file("none.vqxp")), 0);
    EXPECT_EQ(str(messages.getText()), "ERROR: cannot load file: " + path("none.vqxp") + "\n");
    EXPECT_EQ(verifier.getMatchedKey(), -1);

    // A refused signing leaves the file as it was.
    messages.reset();
    writeBytes("song.vqxp", SampleProject);
    ProjectSigner nobody(fixtureKey().privateKey, VString("vendor"), VString(" "), &messages);
    EXPECT_EQ(nobody.sign(file("song.vqxp")), 0);
    EXPECT_EQ(readBytes("song.vqxp"), SampleProject);
}

// ---- Agreement with OpenSSL ----

// Keys made by OpenSSL, converted to and from the library's text form (Base64 of the DER: PKCS#8
// for the private key, SubjectPublicKeyInfo for the public one) by OpenSSL's own Base64.
class ProjectSigningOpenSsl : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        if (std::system("openssl version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no openssl command";
        ASSERT_EQ(fixtureKey().privateKey.length(), 844) << "test data missing: " << dataPath("");
    }

    int run(const std::string& command)
    {
        return std::system((command + " >/dev/null 2>&1").c_str());
    }
    std::string q(const std::string& name) const { return "'" + path(name) + "'"; }

    VString toText(const std::string& derName)
    {
        EXPECT_EQ(run("openssl base64 -A -in " + q(derName) + " -out " + q(derName + ".b64")), 0);
        return text(readBytes(derName + ".b64"));
    }
    void fromText(const VString& base64, const std::string& derName)
    {
        writeBytes(derName + ".b64", str(base64));
        EXPECT_EQ(run("openssl base64 -d -A -in " + q(derName + ".b64") + " -out " + q(derName)), 0);
    }

    struct Key {
        std::string pem;         // OpenSSL's private key file
        std::string publicPem;   // OpenSSL's public key file
        VString privateText;     // the library's forms
        VString publicText;
    };

    // A fresh 1024-bit key whose private text has the signer's 844 characters. With exponent 3
    // about half the keys do (the DER length varies with the integers' leading bytes), so a few
    // attempts suffice.
    bool makeKey(const std::string& name, Key& key)
    {
        for (int attempt = 0; attempt < 60; ++attempt) {
            if (run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024"
                    " -pkeyopt rsa_keygen_pubexp:3 -out " + q(name + ".pem")) != 0)
                return false;
            run("openssl pkcs8 -topk8 -nocrypt -in " + q(name + ".pem") + " -outform DER -out "
                + q(name + ".p8"));
            key.privateText = toText(name + ".p8");
            if (key.privateText.length() != 844)
                continue;
            run("openssl pkey -in " + q(name + ".pem") + " -pubout -outform DER -out " + q(name + ".pub"));
            run("openssl pkey -in " + q(name + ".pem") + " -pubout -out " + q(name + ".pub.pem"));
            key.publicText = toText(name + ".pub");
            key.pem = path(name + ".pem");
            key.publicPem = path(name + ".pub.pem");
            return key.publicText.length() == 216;
        }
        return false;
    }

    // The fixture key, turned from the library's text back into OpenSSL's DER.
    Key fixture()
    {
        Key key;
        fromText(fixtureKey().privateKey, "fixture.p8");
        key.pem = path("fixture.p8");
        key.publicPem = dataPath("pub_spki.pem");
        key.privateText = fixtureKey().privateKey;
        key.publicText = fixtureKey().publicKey;
        return key;
    }

    int opensslVerifies(const Key& key, const std::vector<unsigned char>& digest, const VString& signature)
    {
        writeBytes("digest.bin", std::string(digest.begin(), digest.end()));
        fromText(signature, "sig.bin");
        return run("openssl dgst -sha1 -verify '" + key.publicPem + "' -signature " + q("sig.bin") + " "
                   + q("digest.bin")) == 0;
    }
};

TEST_F(ProjectSigningOpenSsl, OpenSslVerifiesOurSignaturesOverTheDigest)
{
    Key made;
    ASSERT_TRUE(makeKey("made", made));
    for (const Key& key : {fixture(), made}) {
        VIniFile ini = iniFrom(SampleProject);
        ProjectSigner signer(key.privateText, VString("vendor"), VString("Ana Lima"));
        ASSERT_EQ(signer.sign(ini), 1);
        std::vector<unsigned char> digest = hexBytes(signer.getLastDigest());
        ASSERT_EQ(digest.size(), 20u);
        EXPECT_TRUE(opensslVerifies(key, digest, signatureValue(ini, 1))) << key.pem;
        digest[19] ^= 1;
        EXPECT_FALSE(opensslVerifies(key, digest, signatureValue(ini, 1))) << key.pem;
    }
}

TEST_F(ProjectSigningOpenSsl, OpenSslSignaturesVerifyHere)
{
    Key made;
    ASSERT_TRUE(makeKey("made", made));
    const Key keys[] = {fixture(), made};
    for (int i = 0; i < 2; ++i) {
        const Key& key = keys[i];
        VIniFile ini = iniFrom(SampleProject);
        unsigned char digest[20];
        Tr::ProjectSigner_getHash(ini, VString("Ana Lima"), digest);
        writeBytes("digest.bin", std::string(reinterpret_cast<char*>(digest), 20));
        ASSERT_EQ(run("openssl dgst -sha1 -sign '" + key.pem + "' -out " + q("sig.bin") + " "
                      + q("digest.bin")),
                  0);
        const VString signature = toText("sig.bin");
        ASSERT_EQ(signature.length(), 172);
        // PKCS#1 v1.5 is deterministic: our signature of the digest is the same text.
        EXPECT_EQ(str(Tr::ProjectSigner_getSignature(digest, key.privateText)), str(signature));

        const VString sec("Signatures");
        ini.setString(sec, VString("SigName-1"), VString("openssl"));
        ini.setString(sec, VString("Signature-1"), signature);
        ini.setString(sec, VString("SignedBy-1"), VString("Ana Lima"));
        ProjectVerifier verifier;
        verifier.addPublicKey(keys[1 - i].publicText, VString("openssl"));  // the other key
        verifier.addPublicKey(key.publicText, VString("openssl"));
        EXPECT_EQ(verifier.verify(ini), 1) << key.pem;
        EXPECT_EQ(verifier.getMatchedKey(), 1);
        // Only the right key vouches for it, and only for the signer it was made for.
        ProjectVerifier wrongKey;
        wrongKey.addPublicKey(keys[1 - i].publicText, VString("openssl"));
        EXPECT_EQ(wrongKey.verify(ini), 0);
        ini.setString(sec, VString("SignedBy-1"), VString("Someone Else"));
        EXPECT_EQ(verifier.verify(ini), 0);
    }
}
