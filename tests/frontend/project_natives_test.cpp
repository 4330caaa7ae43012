// The project natives' own decisions that need the MIDI world of the library, which the JVM tests
// cannot set up: which numbered virtual port an alias name denotes, and the virtual ports a
// loaded project waits for. The natives are called as the JVM would call them; they use no
// Java environment on these paths.
#include <gtest/gtest.h>

#include <string>

#include "com_vesk_qx_jni_ProjectJNI.h"
#include "engine/QXMaster.h"
#include "midi/vmidi.h"
#include "tests/engine/master_fixture.h"

namespace Tr {
// The virtual-port index lookup of the project natives (no header: only they call it).
int vmidi_get_virtual_port_index(const Vesk::VString& name, int isIn);
}  // namespace Tr

namespace {

using Vesk::VString;

class ProjectNatives : public qxtest::MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
        factory = Tr::VMIDIFactory::instance();
        factory->setPublicPortNamePrefix("", "");  // as the facade sets it
        master->setVirtualPortBaseName("Vesk Zintra");
    }
    void TearDown() override {
        factory->setShortNameMode(0);
        factory->setShortName(VString());
        Tr::SetVirtualMidiPortCount("Vesk Zintra", 0, 0, 1, 1);
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
    }
    Tr::VMIDIFactory* factory = nullptr;
};

TEST_F(ProjectNatives, AnAliasNameDenotesOneOfTheFirstNineNumberedVirtualPorts) {
    struct Case {
        const char* name;
        int isIn;
        int shortNames;
        int index;
    } const cases[] = {
        {"Vesk Zintra 1 Virtual In", 1, 0, 0},
        {"Vesk Zintra 9 Virtual Out", 0, 0, 8},
        {"Vesk Zintra 10 Virtual In", 1, 0, -1},  // only the first nine
        {"Vesk Zintra Virtual In", 1, 0, -1},     // the unnumbered port
        {"Vesk Zintra 1 Virtual Out", 1, 0, -1},  // the other direction's name
        {"Other 1 Virtual In", 1, 0, -1},
        {"VZ 3 Virtual In", 1, 1, 2},             // the short name, when it is on
        {"VZ 3 Virtual In", 1, 0, -1},
        {"Vesk Zintra 3 Virtual In", 1, 1, 2},    // the full name still counts
    };
    for (const Case& c : cases) {
        factory->setShortNameMode(c.shortNames);
        factory->setShortName(c.shortNames ? "VZ" : "");
        EXPECT_EQ(Tr::vmidi_get_virtual_port_index(c.name, c.isIn), c.index) << c.name << " short " << c.shortNames;
    }
}

TEST_F(ProjectNatives, TheVirtualPortsALoadedProjectWaitsForAreMade) {
    createWithSettings();
    ASSERT_EQ(Tr::VMIDI_GetPortCountByID(factory->getBasePortID()), 0);
    // The example project uses "Vesk Zintra 1" in both directions, which does not exist yet.
    master->SetProjectFilename(QX_SOURCE_DIR "/examples/demo.vqxp", 1);
    ASSERT_EQ(master->LoadProject(), 1);
    EXPECT_EQ(Java_com_vesk_qx_jni_ProjectJNI_hasPendingVirtualPorts(nullptr, nullptr), JNI_TRUE);
    EXPECT_EQ(Java_com_vesk_qx_jni_ProjectJNI_addPendingVirtualPorts(nullptr, nullptr), JNI_TRUE);
    EXPECT_EQ(Tr::VMIDI_GetPortCountByID(factory->getBasePortID()), 1);
    // Enough ports exist now: nothing more is made.
    EXPECT_EQ(Java_com_vesk_qx_jni_ProjectJNI_addPendingVirtualPorts(nullptr, nullptr), JNI_TRUE);
    EXPECT_EQ(Tr::VMIDI_GetPortCountByID(factory->getBasePortID()), 1);
}

}  // namespace
