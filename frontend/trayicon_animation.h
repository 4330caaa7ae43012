// TrayIconAnimation: cycles a tray icon through frames of images, each shown for its duration,
// and can pin one frame or stop when a given frame is reached. Nothing in the library makes
// one; it is there for a front end that wants an animated icon.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/vstring.h"
#include "system/vtimer.h"

namespace Tr {

class TrayIcon;

// Threading: any thread may call the operations; the timer "TrayIconAnimation" fires on the
// timer manager's thread. The lock guards the frames and the three indexes; it is left before
// an icon is shown (which waits for the main thread).
class TrayIconAnimation : private Vesk::VTimer::Listener {
public:
    struct Frame {
        int iconIndex = 0;
        int durationMs = 100;
        bool operator==(const Frame& o) const { return iconIndex == o.iconIndex && durationMs == o.durationMs; }
    };

    // The tray icon is not owned and must outlive the animation.
    explicit TrayIconAnimation(TrayIcon* trayIcon);
    ~TrayIconAnimation() override;
    TrayIconAnimation(const TrayIconAnimation&) = delete;
    TrayIconAnimation& operator=(const TrayIconAnimation&) = delete;

    // Appends the image of the application resource of that name; a missing one is reported
    // ("cannot load tray icon image: %s") and its entry left empty, which displayIcon skips.
    void addIcon(const Vesk::VString& name, const Vesk::VString& unused = Vesk::VString());
    // Shows the image at the index on the tray icon; nothing outside the list or for an empty
    // entry.
    void displayIcon(int index);
    // Replaces the frames; with pinFirst the first frame is pinned.
    void setFrames(const std::vector<Frame>& frames, int pinFirst);
    // 0 outside the list.
    int getFrameDuration(int index) const;
    // Runs the animation; a frame of 0 or more is pinned (shown on every tick).
    void start(int frame);
    // With -1, or the frame shown now, the animation stops at once; otherwise it runs on until
    // that frame is shown.
    void stop(int frame);
    // Forgets the frames and the images.
    void clear();
    int getCurrentFrame() const;
    int isRunning() const { return m_timer.isStarted(); }

private:
    void onTimer(Vesk::VTimer* timer) override;
    void startTimer();

    TrayIcon* const m_trayIcon;
    mutable std::mutex m_lock;        // the fields below up to the timer
    std::vector<std::string> m_icons;  // resource names; empty: the image was missing
    std::vector<Frame> m_frames;
    int m_current = -1;
    int m_pinned = -1;
    int m_stop = -1;
    Vesk::VTimer m_timer;
};

}  // namespace Tr
