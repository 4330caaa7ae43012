// TabletControlsController: takes over the express keys, the touch ring and the touch strips
// of one graphics tablet through the tablet driver (platform/tablet_driver.h), labels the
// express keys, and passes the tablet's control events on to the TTabletControlsListener
// objects registered with any controller. Nothing in the engine creates a controller yet; it
// is there for a front end that would offer tablet triggers.
#pragma once

#include <memory>
#include <vector>

#include "base/vstring.h"

namespace qxplatform {
struct TabletControlData;
}

// Told of the control events of a controller's tablet.
class TTabletControlsListener {
public:
    virtual ~TTabletControlsListener() = default;
    // An express key went down (pressed 1) or up (0).
    virtual void onExpressKey(int tabletIndex, int key, int pressed) = 0;
    // function: 1 when the driver sends 0.
    virtual void onTouchRing(int tabletIndex, int function, unsigned maxValue, unsigned minValue, unsigned value) = 0;
    // strip: 1 or 2.
    virtual void onTouchStrip(int tabletIndex, int strip, unsigned maxValue, unsigned minValue, unsigned value) = 0;
};

// A checkbox of a user interface that shows which tablet functions were taken over.
struct TabletCheckbox {
    int state = 0;
};

// Invariants: the three counts are -1 and the three controlling flags false while there is no
// context; while a context is valid the controller is registered for the driver's control-data
// notification, and it unregisters before the context goes (at the latest in its destructor).
// Threading: a controller belongs to the thread that drives it (the main thread) and receives
// the notification on the thread that posts it. The listener list is process-wide and guarded
// by a lock; each event goes to the listeners registered when its delivery starts.
class TabletControlsController {
public:
    static constexpr int ExpressKeyPositions = 30;

    TabletControlsController();
    ~TabletControlsController();
    TabletControlsController(const TabletControlsController&) = delete;
    TabletControlsController& operator=(const TabletControlsController&) = delete;

    void setCurrentTablet(int tablet) { m_currentTablet = tablet; }
    int currentTablet() const { return m_currentTablet; }
    void setContext(unsigned context) { m_context = context; }
    unsigned context() const { return m_context; }
    bool isContextValid() const { return m_context != 0; }

    void makeContext();
    void destroyContext();
    // The application ends: a valid context is destroyed.
    void willTerminate();

    // The driver's control-data notification.
    void tabletControlData(const qxplatform::TabletControlData& data);

    // 0 ring, 1 strip, 2 keys; other values do nothing.
    void takeControl(int controlType);
    void takeControlOfRing();
    void takeControlOfStrip();
    void takeControlOfKeys();

    // Stored only while the context is valid; false otherwise.
    void setIsControllingRing(bool on) { m_isControllingRing = on && isContextValid(); }
    void setIsControllingKeys(bool on) { m_isControllingKeys = on && isContextValid(); }
    void setIsControllingStrip(bool on) { m_isControllingStrip = on && isContextValid(); }
    bool isControllingRing() const { return m_isControllingRing; }
    bool isControllingKeys() const { return m_isControllingKeys; }
    bool isControllingStrip() const { return m_isControllingStrip; }

    void stopMouse(bool flag);
    bool isMouseEnabled() const { return m_isMouseEnabled; }
    void stopContextSwitching(bool flag);

    // position 0..29; the driver's success.
    bool setTextOfExpressKey(int position, const Vesk::VString& text);
    bool setImageOfExpressKey(int position, const Vesk::VString& path);
    bool isImageSet(int position) const;
    // The name of the tablet's pen with that serial number; empty when none has it.
    Vesk::VString nameOfPen(unsigned serial) const;

    static void addListener(TTabletControlsListener* listener);
    static void removeListener(TTabletControlsListener* listener);

    // The user interface's checkboxes and indicators; the controller shares them.
    void setRingCheckboxes(std::vector<std::shared_ptr<TabletCheckbox>> boxes) { m_ringCheckboxes = std::move(boxes); }
    void setStripCheckboxes(std::vector<std::shared_ptr<TabletCheckbox>> boxes) { m_stripCheckboxes = std::move(boxes); }
    void setStripIndicators(std::vector<std::shared_ptr<TabletCheckbox>> items) { m_stripIndicators = std::move(items); }

    int ringCount() const { return m_ringCount; }
    int keyCount() const { return m_keyCount; }
    int stripCount() const { return m_stripCount; }
    unsigned maxRingValue() const { return m_maxRingValue; }
    unsigned minRingValue() const { return m_minRingValue; }
    unsigned maxKeyValue() const { return m_maxKeyValue; }
    unsigned minKeyValue() const { return m_minKeyValue; }
    unsigned maxStripValue() const { return m_maxStripValue; }
    unsigned minStripValue() const { return m_minStripValue; }

private:
    static void onControlData(void* self, const qxplatform::TabletControlData& data);
    static void setCheckbox(const std::vector<std::shared_ptr<TabletCheckbox>>& boxes, int index, bool on);
    // The 'ONme' or 'OIcn' of an express key's function 1.
    bool setKeyAttribute(int key, unsigned type, unsigned attribute, const std::vector<unsigned char>& bytes);

    int m_currentTablet = 0;
    unsigned m_context = 0;
    std::vector<std::shared_ptr<TabletCheckbox>> m_ringCheckboxes;
    int m_ringCount = -1;
    bool m_isControllingRing = false;
    unsigned m_maxRingValue = 0;
    unsigned m_minRingValue = 0;
    int m_keyCount = -1;
    bool m_isControllingKeys = false;
    unsigned m_maxKeyValue = 0;
    unsigned m_minKeyValue = 0;
    std::vector<std::shared_ptr<TabletCheckbox>> m_stripCheckboxes;
    std::vector<std::shared_ptr<TabletCheckbox>> m_stripIndicators;
    int m_stripCount = -1;
    bool m_isControllingStrip = false;
    unsigned m_maxStripValue = 0;
    unsigned m_minStripValue = 0;
    bool m_isMouseEnabled = false;
    bool m_isImageSet[ExpressKeyPositions] = {};
};
