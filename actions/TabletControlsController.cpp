// The tablet controls controller: context life, taking over rings, strips and express keys,
// key labels and icons, and the delivery of control events to the listeners.
#include "actions/TabletControlsController.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "base/vlist.h"
#include "platform/image_data.h"
#include "platform/tablet_driver.h"

using Vesk::VString;

namespace {

constexpr uint32_t TabletContextPos = qxplatform::tabletFourCC("Pos ");
constexpr uint32_t TabletTypeBool = qxplatform::tabletFourCC("bool");
constexpr uint32_t TabletTypeMagnitude = qxplatform::tabletFourCC("magn");
constexpr uint32_t TabletTypeUtf8 = qxplatform::tabletFourCC("utf8");
constexpr uint32_t TabletTypeData = qxplatform::tabletFourCC("WDtA");
constexpr uint32_t TabletAttrMouse = qxplatform::tabletFourCC("Mvsc");
constexpr uint32_t TabletAttrContextSwitching = qxplatform::tabletFourCC("SCtx");
constexpr uint32_t TabletAttrMax = qxplatform::tabletFourCC("CMax");
constexpr uint32_t TabletAttrMin = qxplatform::tabletFourCC("CMin");
constexpr uint32_t TabletAttrAvailable = qxplatform::tabletFourCC("FunA");
constexpr uint32_t TabletAttrOverride = qxplatform::tabletFourCC("OvrF");
constexpr uint32_t TabletAttrIconWidth = qxplatform::tabletFourCC("IcnW");
constexpr uint32_t TabletAttrIconHeight = qxplatform::tabletFourCC("IcnH");
constexpr uint32_t TabletAttrIconFormat = qxplatform::tabletFourCC("IcnF");
constexpr uint32_t TabletAttrIcon = qxplatform::tabletFourCC("OIcn");
constexpr uint32_t TabletAttrName = qxplatform::tabletFourCC("ONme");
constexpr uint32_t TabletAttrPenName = qxplatform::tabletFourCC("pnam");
constexpr uint32_t TabletAttrPenSerial = qxplatform::tabletFourCC("tSSN");

constexpr int TabletRingFunctionsMax = 4;
constexpr int TabletStripFunctionsMax = 3;
constexpr int TabletKeysMax = 8;

// The listeners of every controller.
struct TabletListeners {
    std::mutex lock;
    Vesk::VList<TTabletControlsListener*> list;
};

TabletListeners& tabletListeners()
{
    static TabletListeners listeners;
    return listeners;
}

// A copy of the list, so that no listener is called with the lock held.
std::vector<TTabletControlsListener*> tabletListenerSnapshot()
{
    TabletListeners& listeners = tabletListeners();
    std::lock_guard<std::mutex> guard(listeners.lock);
    std::vector<TTabletControlsListener*> copy;
    for (int i = 0; i < listeners.list.getCount(); ++i)
        copy.push_back(listeners.list[i]);
    return copy;
}

bool tabletFunctionFlag(uint32_t attribute, int function, int control, unsigned context, int controlType)
{
    return qxplatform::tabletBytesAsBool(qxplatform::tabletDriverFunctionData(attribute, TabletTypeBool, function, control, context, controlType));
}

uint32_t tabletFunctionMagnitude(uint32_t attribute, int function, int control, unsigned context, int controlType)
{
    return qxplatform::tabletBytesAsMagnitude(
        qxplatform::tabletDriverFunctionData(attribute, TabletTypeMagnitude, function, control, context, controlType));
}

bool tabletOverride(unsigned context, int control, int controlType, int function)
{
    return qxplatform::tabletDriverSetBytes(qxplatform::tabletBoolBytes(true), TabletTypeBool, TabletAttrOverride,
                                qxplatform::tabletRoutingTableForFunction(context, control, controlType, function));
}

}  // namespace

TabletControlsController::TabletControlsController() = default;

TabletControlsController::~TabletControlsController()
{
    // A controller gone while still registered would be called with the next control event.
    destroyContext();
}

void TabletControlsController::makeContext()
{
    destroyContext();
    m_context = qxplatform::tabletDriverCreateContext(m_currentTablet, TabletContextPos);
    if (!isContextValid())
        return;
    m_ringCount = qxplatform::tabletDriverControlCount(m_context, qxplatform::TabletControlTouchRing);
    m_keyCount = qxplatform::tabletDriverControlCount(m_context, qxplatform::TabletControlExpressKeys);
    m_stripCount = qxplatform::tabletDriverControlCount(m_context, qxplatform::TabletControlTouchStrip);
    qxplatform::tabletDriverObserveControlData(this, &TabletControlsController::onControlData);
    std::fill(std::begin(m_isImageSet), std::end(m_isImageSet), false);
}

void TabletControlsController::destroyContext()
{
    if (!isContextValid())
        return;
    qxplatform::tabletDriverUnobserveControlData(this);
    qxplatform::tabletDriverDestroyContext(m_context);
    m_context = 0;
    m_isControllingRing = m_isControllingKeys = m_isControllingStrip = false;
    m_ringCount = m_keyCount = m_stripCount = -1;
}

void TabletControlsController::willTerminate()
{
    destroyContext();
}

void TabletControlsController::onControlData(void* self, const qxplatform::TabletControlData& data)
{
    static_cast<TabletControlsController*>(self)->tabletControlData(data);
}

void TabletControlsController::tabletControlData(const qxplatform::TabletControlData& data)
{
    if (data.tabletNumber != m_currentTablet)
        return;
    const int tabletIndex = data.tabletNumber - 1;
    switch (data.controlType) {
    case qxplatform::TabletControlExpressKeys:
        for (TTabletControlsListener* l : tabletListenerSnapshot())
            l->onExpressKey(tabletIndex, data.controlNumber, data.controlValue == 1 ? 1 : 0);
        break;
    case qxplatform::TabletControlTouchStrip:
        if ((data.controlNumber != 1 && data.controlNumber != 2) || data.functionNumber < 1)
            return;
        for (TTabletControlsListener* l : tabletListenerSnapshot())
            l->onTouchStrip(tabletIndex, data.controlNumber, m_maxStripValue, m_minStripValue, data.controlValue);
        break;
    case qxplatform::TabletControlTouchRing: {
        if (data.controlNumber != 1)
            return;
        const int function = data.functionNumber == 0 ? 1 : data.functionNumber;
        for (TTabletControlsListener* l : tabletListenerSnapshot())
            l->onTouchRing(tabletIndex, function, m_maxRingValue, m_minRingValue, data.controlValue);
        break;
    }
    default:
        break;
    }
}

void TabletControlsController::takeControl(int controlType)
{
    switch (controlType) {
    case qxplatform::TabletControlTouchRing: takeControlOfRing(); break;
    case qxplatform::TabletControlTouchStrip: takeControlOfStrip(); break;
    case qxplatform::TabletControlExpressKeys: takeControlOfKeys(); break;
    default: break;
    }
}

void TabletControlsController::setCheckbox(const std::vector<std::shared_ptr<TabletCheckbox>>& boxes, int index, bool on)
{
    if (index >= 0 && index < static_cast<int>(boxes.size()) && boxes[static_cast<size_t>(index)])
        boxes[static_cast<size_t>(index)]->state = on ? 1 : 0;
}

void TabletControlsController::takeControlOfRing()
{
    if (!isContextValid() || m_isControllingRing || m_currentTablet < 1 || m_ringCount < 1)
        return;
    m_maxRingValue = tabletFunctionMagnitude(TabletAttrMax, 0, 1, m_context, qxplatform::TabletControlTouchRing);
    m_minRingValue = tabletFunctionMagnitude(TabletAttrMin, 0, 1, m_context, qxplatform::TabletControlTouchRing);
    const int functions = std::min(qxplatform::tabletDriverFunctionCount(1, m_context, qxplatform::TabletControlTouchRing), TabletRingFunctionsMax);
    for (int function = 1; function <= functions; ++function) {
        bool taken = false;
        if (tabletFunctionFlag(TabletAttrAvailable, function, 1, m_context, qxplatform::TabletControlTouchRing))
            taken = tabletOverride(m_context, 1, qxplatform::TabletControlTouchRing, function);
        setCheckbox(m_ringCheckboxes, function - 1, taken);
    }
    m_isControllingRing = true;
}

void TabletControlsController::takeControlOfStrip()
{
    if (!isContextValid() || m_isControllingStrip || m_currentTablet < 1 || m_stripCount < 1)
        return;
    m_maxStripValue = tabletFunctionMagnitude(TabletAttrMax, 0, 1, m_context, qxplatform::TabletControlTouchStrip);
    m_minStripValue = tabletFunctionMagnitude(TabletAttrMin, 0, 1, m_context, qxplatform::TabletControlTouchStrip);
    const int functions =
        std::min(qxplatform::tabletDriverFunctionCount(1, m_context, qxplatform::TabletControlTouchStrip), TabletStripFunctionsMax);
    const int strips = m_stripCount >= 2 ? 2 : 1;
    for (int strip = 1; strip <= strips; ++strip) {
        for (int function = 1; function <= functions; ++function) {
            const bool taken = tabletOverride(m_context, strip, qxplatform::TabletControlTouchStrip, function);
            setCheckbox(m_stripCheckboxes, TabletStripFunctionsMax * (strip - 1) + function - 1, taken);
        }
    }
    m_isControllingStrip = true;
}

void TabletControlsController::takeControlOfKeys()
{
    if (!isContextValid() || m_isControllingKeys || m_currentTablet < 1 || m_keyCount < 1)
        return;
    m_maxKeyValue = tabletFunctionMagnitude(TabletAttrMax, 0, 1, m_context, qxplatform::TabletControlExpressKeys);
    m_minKeyValue = tabletFunctionMagnitude(TabletAttrMin, 0, 1, m_context, qxplatform::TabletControlExpressKeys);
    const uint32_t iconWidth = tabletFunctionMagnitude(TabletAttrIconWidth, 1, 1, m_context, qxplatform::TabletControlExpressKeys);
    const uint32_t iconHeight = tabletFunctionMagnitude(TabletAttrIconHeight, 1, 1, m_context, qxplatform::TabletControlExpressKeys);
    const uint32_t iconFormat = tabletFunctionMagnitude(TabletAttrIconFormat, 1, 1, m_context, qxplatform::TabletControlExpressKeys);
    bool iconTried = false;
    const int keys = std::min(m_keyCount, TabletKeysMax);
    for (int key = 1; key <= keys; ++key) {
        if (!tabletFunctionFlag(TabletAttrAvailable, 1, key, m_context, qxplatform::TabletControlExpressKeys))
            continue;
        if (!tabletOverride(m_context, key, qxplatform::TabletControlExpressKeys, 1))
            continue;
        const std::string name = VString::format("ExpressKey #%d", key).c_str();
        setKeyAttribute(key, TabletTypeUtf8, TabletAttrName, std::vector<unsigned char>(name.begin(), name.end()));
        if (!iconTried) {
            iconTried = true;
            if (iconWidth != 0 && iconHeight != 0 && iconFormat != 0) {
                const std::vector<unsigned char> tiff = qxplatform::imageTiffDataNamed("5001.bmp");
                if (!tiff.empty())
                    setKeyAttribute(key, TabletTypeData, TabletAttrIcon, tiff);
            }
        }
    }
    m_isControllingKeys = true;
}

bool TabletControlsController::setKeyAttribute(int key, unsigned type, unsigned attribute,
                                               const std::vector<unsigned char>& bytes)
{
    return qxplatform::tabletDriverSetBytes(bytes, type, attribute,
                                qxplatform::tabletRoutingTableForFunction(m_context, key, qxplatform::TabletControlExpressKeys, 1));
}

void TabletControlsController::stopMouse(bool flag)
{
    m_isMouseEnabled = flag;
    qxplatform::tabletDriverSetBytes(qxplatform::tabletBoolBytes(flag), TabletTypeBool, TabletAttrMouse, qxplatform::tabletRoutingTableForContext(m_context));
}

void TabletControlsController::stopContextSwitching(bool flag)
{
    qxplatform::tabletDriverSetBytes(qxplatform::tabletBoolBytes(flag), TabletTypeBool, TabletAttrContextSwitching,
                         qxplatform::tabletRoutingTableForTablet(m_currentTablet));
}

bool TabletControlsController::setTextOfExpressKey(int position, const VString& text)
{
    if (position < 0 || position >= ExpressKeyPositions)
        return false;
    const int key = position + 1;
    if (m_isImageSet[position]) {
        setKeyAttribute(key, TabletTypeData, TabletAttrIcon, std::vector<unsigned char>());
        m_isImageSet[position] = false;
    }
    const char* bytes = text.c_str();
    return setKeyAttribute(key, TabletTypeUtf8, TabletAttrName,
                           std::vector<unsigned char>(bytes, bytes + text.length()));
}

bool TabletControlsController::setImageOfExpressKey(int position, const VString& path)
{
    if (position < 0 || position >= ExpressKeyPositions)
        return false;
    const std::vector<unsigned char> tiff = qxplatform::imageTiffDataOfFile(path.c_str());
    if (tiff.empty())
        return false;
    const bool accepted = setKeyAttribute(position + 1, TabletTypeData, TabletAttrIcon, tiff);
    m_isImageSet[position] = true;
    return accepted;
}

bool TabletControlsController::isImageSet(int position) const
{
    return position >= 0 && position < ExpressKeyPositions && m_isImageSet[position];
}

VString TabletControlsController::nameOfPen(unsigned serial) const
{
    const int pens = qxplatform::tabletDriverTransducerCount(m_currentTablet);
    for (int pen = 1; pen <= pens; ++pen) {
        const qxplatform::TabletRoutingTable table = qxplatform::tabletRoutingTableForTransducer(m_currentTablet, pen);
        const qxplatform::TabletBytes serialBytes = qxplatform::tabletDriverData(TabletAttrPenSerial, TabletTypeMagnitude, table);
        if (serialBytes.size() != 4 || qxplatform::tabletBytesAsMagnitude(serialBytes) != serial)
            continue;
        const qxplatform::TabletBytes name = qxplatform::tabletDriverData(TabletAttrPenName, TabletTypeUtf8, table);
        if (name.empty())
            return VString();
        return VString(reinterpret_cast<const char*>(name.data()), static_cast<int>(name.size()));
    }
    return VString();
}

void TabletControlsController::addListener(TTabletControlsListener* listener)
{
    TabletListeners& listeners = tabletListeners();
    std::lock_guard<std::mutex> guard(listeners.lock);
    if (listener != nullptr && listeners.list.indexOf(listener) < 0)
        listeners.list.add(listener);
}

void TabletControlsController::removeListener(TTabletControlsListener* listener)
{
    TabletListeners& listeners = tabletListeners();
    std::lock_guard<std::mutex> guard(listeners.lock);
    listeners.list.remove(listener);
}
