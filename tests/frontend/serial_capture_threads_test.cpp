// The serial capture of the action editor under several threads: the capture moves between
// two ports and changes its notation while both ports' readers deliver, and it is deleted while
// its port delivers. Run under ThreadSanitizer and AddressSanitizer.
#include "frontend/serial_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/QXMaster.h"
#include "frontend/qx_highlevel.h"
#include "tests/actions/serial_action_test_util.h"
#include "tests/engine/master_fixture.h"

namespace {

using qxtest::SerialBench;
using Tr::MySerialPortListener;

::testing::Environment* const captureHotplugCleanup =
    ::testing::AddGlobalTestEnvironment(new qxtest::SerialHotplugCleanup);

class CaptureRequester : public Tr::Device::Requester {};

// Two pseudo-terminals as open serial ports, a facade whose queue takes the records, and a
// thread that keeps writing "AB" into both terminals until told to stop.
class SerialCaptureThreads : public qxtest::MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
        facade = new Tr::QXHighLevel;
        ASSERT_TRUE(first.ready() && second.ready());
        ASSERT_EQ(first.port->open(&requester, Tr::Device::ModeBoth), 1);
        ASSERT_EQ(second.port->open(&requester, Tr::Device::ModeBoth), 1);
        writer = std::thread([this] {
            while (!stop.load()) {
                first.pty.sendSome("AB");
                second.pty.sendSome("AB");
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    void TearDown() override {
        stopWriter();
        first.port->close(&requester, Tr::Device::ModeBoth);
        second.port->close(&requester, Tr::Device::ModeBoth);
        delete facade;
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
    }
    void stopWriter() {
        stop.store(true);
        if (writer.joinable())
            writer.join();
    }
    // Reads every record queued so far (this thread is the queue's one reader) and checks that
    // each capture record's text is "AB" data in the notation its first integer names.
    int takeRecords() {
        int count = 0;
        Tr::TGUICallbacks& records = facade->getEventQueue().getCallbacks();
        while (Tr::TCallbackMessage* m = records.readMessage()) {
            if (m->type == MySerialPortListener::EventType) {
                ++count;
                checkText(m->i1, m->getText());
            }
            records.readDone();
        }
        return count;
    }
    // The text of bytes that are all A or B, in the notation: ASCII "ABA", Numbers
    // "0x41 0x42", Hexdump "41 42".
    static void checkText(int notation, const std::string& text) {
        bool good = !text.empty();
        if (notation == MySerialPortListener::ASCII) {
            good = good && text.find_first_not_of("AB") == std::string::npos;
        } else {
            const std::string a = notation == MySerialPortListener::Numbers ? "0x41" : "41";
            const std::string b = notation == MySerialPortListener::Numbers ? "0x42" : "42";
            size_t at = 0;
            while (good && at <= text.size()) {
                const size_t blank = std::min(text.find(' ', at), text.size());
                const std::string token = text.substr(at, blank - at);
                good = token == a || token == b;
                at = blank + 1;
            }
        }
        EXPECT_TRUE(good) << "notation " << notation << ": " << text;
    }

    SerialBench first;
    SerialBench second;
    CaptureRequester requester;
    Tr::QXHighLevel* facade = nullptr;
    std::atomic<bool> stop{false};
    std::thread writer;
};

}  // namespace

TEST_F(SerialCaptureThreads, MovingAndChangingTheNotationWhileBothReadersDeliver) {
    MySerialPortListener capture;
    int records = 0;
    for (int i = 0; i < 400 || records < 20; ++i) {
        capture.setNotation(i % 3);
        capture.attach(i % 2 ? second.port : first.port);
        if (i % 7 == 0)
            capture.detach();
        if (i % 10 == 0) {
            records += takeRecords();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_LT(i, 200000) << "no records arrive";
    }
    capture.detach();
    stopWriter();
    takeRecords();
    EXPECT_EQ(capture.getPort(), nullptr);
}

TEST_F(SerialCaptureThreads, DeletedWhileItsPortDelivers) {
    for (int round = 0; round < 50; ++round) {
        auto* capture = new MySerialPortListener;
        capture->setNotation(round % 3);
        capture->attach(round % 2 ? second.port : first.port);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        delete capture;  // detaches first: no reader reaches it afterwards
        takeRecords();
    }
}
