// The mouse action: its data, text forms, XML element, display text and registration.
#include "input/qxa_mouse.h"

#include <climits>
#include <cstdint>

#include "base/vxml.h"

using Vesk::VString;
using Vesk::VXmlElement;

namespace Tr {

const VString SCorruptMouseEvent("corrupt mouse event");

namespace {

const char* const MouseMagic1 = "Mse1";
const char* const MouseMagic2 = "Mse2";
const char* const MouseMagic3 = "Mse3";
const char* const MouseXmlActionName = "Mouse";

const char* const MouseTypeKeywords[] = {"Movement", "Position", "Click", "ButtonDown", "ButtonUp", "Wheel", "Wheel2"};
constexpr int MouseTypeCount = 7;

bool isMouseButtonType(int type) { return type == mtClick || type == mtButtonDown || type == mtButtonUp; }
bool isMouseMoveType(int type) { return type == mtMovement || type == mtPosition; }
bool isMouseWheelType(int type) { return type == mtWheel || type == mtWheel2; }

// The short form keeps 16 bits of X and Y.
bool fitsMouseShortField(const TVarOrNumber& value)
{
    return value.isNumber() && value.getNumber() >= -32768 && value.getNumber() <= 32767;
}

// The short form and the compact form hold buttons below 16 (the compact form's reader refuses
// more); the short form writes 1 and 2 exchanged.
constexpr int MouseCompactButtonLimit = 16;
int exchangeMouseShortButton(int button) { return button == 1 ? 2 : button == 2 ? 1 : button; }

// Reads exactly count hexadecimal digits at the 0-based position.
bool readMouseHex(const VString& text, int pos, int count, unsigned int& out)
{
    return text.length() - pos >= count && text.parseHex(out, pos, count, true);
}

int signExtend16(unsigned int value) { return static_cast<int>(static_cast<int16_t>(value & 0xFFFF)); }

VString mouseHex(unsigned int value, int digits) { return VString::toHex(value, digits); }

}  // namespace

// ---- Construction and editing ----

TTransMouseAction::TTransMouseAction(int incoming) : TTransAction(incoming) {}

TTransMouseAction::~TTransMouseAction() = default;

TTransAction* TTransMouseAction::CreateProc(int incoming) { return new TTransMouseAction(incoming); }

void TTransMouseAction::init() {}

void TTransMouseAction::initMovement(const TVarOrNumber& dx, const TVarOrNumber& dy)
{
    initAll(mtMovement, 0, dx, dy, 0, TVarOrNumber::invalid);
}

void TTransMouseAction::initPosition(Vesk::VMonitors::PointOfReference pointOfReference, const TVarOrNumber& x,
                                     const TVarOrNumber& y)
{
    initAll(mtPosition, pointOfReference, x, y, 0, TVarOrNumber::invalid);
}

void TTransMouseAction::initClick(int button, Vesk::VMonitors::PointOfReference pointOfReference,
                                  const TVarOrNumber& x, const TVarOrNumber& y)
{
    initAll(mtClick, pointOfReference, x, y, button, TVarOrNumber::invalid);
}

void TTransMouseAction::initButton(int button, int down, const TVarOrNumber& x, const TVarOrNumber& y)
{
    initAll(down ? mtButtonDown : mtButtonUp, 0, x, y, button, TVarOrNumber::invalid);
}

void TTransMouseAction::initWheel(const TVarOrNumber& delta, int horizontal)
{
    initAll(horizontal ? mtWheel2 : mtWheel, 0, TVarOrNumber::invalid, TVarOrNumber::invalid, 0, delta);
}

void TTransMouseAction::initAll(int type, Vesk::VMonitors::PointOfReference pointOfReference, const TVarOrNumber& x,
                                const TVarOrNumber& y, int button, const TVarOrNumber& wheelDelta)
{
    m_type = type;
    m_pointOfReference = pointOfReference;
    m_x = x;
    m_y = y;
    m_button = button;
    m_wheelDelta = wheelDelta;
}

void TTransMouseAction::clear()
{
    m_type = mtMovement;
    m_x = TVarOrNumber::invalid;
    m_y = TVarOrNumber::invalid;
    m_button = 0;
    m_wheelDelta = TVarOrNumber(0);
}

void TTransMouseAction::resetFields() { clear(); }

void TTransMouseAction::assignImpl(TTransAction& other)
{
    auto* source = dynamic_cast<TTransMouseAction*>(&other);
    if (source == nullptr || source == this)
        return;
    // The target window stays behind: a copied translator starts without one.
    m_type = source->m_type;
    m_pointOfReference = source->m_pointOfReference;
    m_x = source->m_x;
    m_y = source->m_y;
    m_wheelDelta = source->m_wheelDelta;
    m_button = source->m_button;
}

TTransAction* TTransMouseAction::cloneImpl()
{
    auto* copy = new TTransMouseAction(getDirection());
    copy->assign(*this);
    return copy;
}

// ---- Choosing the text form ----

bool TTransMouseAction::requiresVersion3() const
{
    if (m_targetWindow.isNotEmpty())
        return true;
    if (isMouseButtonType(m_type)) {
        // Buttons the compact form cannot carry go into the XML form, so they read back.
        return isUsingPosition() || m_button < 0 || m_button >= MouseCompactButtonLimit;
    }
    if (m_type == mtPosition && m_pointOfReference != 0)
        return true;
    // A value that is not given has no compact text (its name is empty); the XML form leaves
    // it out and reads back as not given.
    if (isMouseMoveType(m_type))
        return !m_x.isValid() || !m_y.isValid();
    if (isMouseWheelType(m_type))
        return !m_wheelDelta.isValid();
    return false;
}

bool TTransMouseAction::requiresVersion2() const
{
    switch (m_type) {
    case mtMovement:
    case mtPosition:
        // The short form keeps 16 bits: a larger number would come back wrapped.
        return !fitsMouseShortField(m_x) || !fitsMouseShortField(m_y);
    case mtClick:
    case mtButtonDown:
    case mtButtonUp:
        return m_button > 2;
    case mtWheel:
        return m_wheelDelta.isVar() || !(m_wheelDelta.getNumber() == 10 || m_wheelDelta.getNumber() == -10);
    case mtWheel2:
        return true;
    default:
        return false;
    }
}

// ---- Text forms ----

VString TTransMouseAction::exportToStringImpl()
{
    if (requiresVersion3())
        return exportXmlToString(MouseMagic3);
    const unsigned int type = static_cast<unsigned int>(m_type) & 0xFF;
    if (requiresVersion2()) {
        VString text = VString(MouseMagic2) + mouseHex(type, 2);
        if (isMouseButtonType(m_type))
            text += mouseHex(static_cast<unsigned int>(m_button), 2);
        else if (isMouseMoveType(m_type))
            text += m_x.toString() + ":" + m_y.toString();
        else if (isMouseWheelType(m_type))
            text += m_wheelDelta.toString();
        return text;
    }
    VString text = VString(MouseMagic1) + mouseHex(type, 2);
    if (isMouseButtonType(m_type)) {
        text += mouseHex(static_cast<unsigned int>(exchangeMouseShortButton(m_button)), 2);
    } else if (isMouseMoveType(m_type)) {
        text += mouseHex(static_cast<unsigned int>(m_x.getNumber()) & 0xFFFF, 4);
        text += mouseHex(static_cast<unsigned int>(m_y.getNumber()) & 0xFFFF, 4);
    } else if (m_type == mtWheel) {
        // Only 10 and -10 come here: the platform's old wheel unit is 120 per 10 steps.
        text += mouseHex(static_cast<unsigned int>(m_wheelDelta.getNumber() * 12) & 0xFFFF, 4);
    }
    return text;
}

int TTransMouseAction::importFromStringImpl(const VString& text, TranslatorLoadParams& params)
{
    resetFields();
    const int length = text.length();
    auto corrupt = [&params]() {
        params.error(SCorruptMouseEvent);
        return 0;
    };
    if (length <= 6)
        return corrupt();
    const VString magic = text.substr(0, 4);
    if (magic.equals(MouseMagic3)) {
        m_typeRefused = false;
        const int taken = importXmlFromString(text, MouseMagic3, MouseXmlActionName, params);
        // A refused type keyword has been reported already.
        if (taken == 0 && !m_typeRefused)
            params.error(SCorruptMouseEvent);
        return taken;
    }
    const bool shortForm = magic.equals(MouseMagic1);
    if (!shortForm && !magic.equals(MouseMagic2))
        return corrupt();

    unsigned int type = 0;
    if (!readMouseHex(text, 4, 2, type) || type >= static_cast<unsigned int>(shortForm ? 6 : 7))
        return corrupt();
    // The type is kept even when the rest of the text turns out malformed.
    m_type = static_cast<int>(type);

    if (isMouseButtonType(m_type)) {
        unsigned int button = 0;
        if (length < 8 || !readMouseHex(text, 6, 2, button))
            return corrupt();
        if (shortForm) {
            if (button > 2)
                return corrupt();
            m_button = exchangeMouseShortButton(static_cast<int>(button));
        } else {
            if (button >= static_cast<unsigned int>(MouseCompactButtonLimit))
                return corrupt();
            m_button = static_cast<int>(button);
        }
        return 8;
    }
    if (isMouseMoveType(m_type)) {
        if (shortForm) {
            unsigned int x = 0, y = 0;
            if (length < 14 || !readMouseHex(text, 6, 4, x) || !readMouseHex(text, 10, 4, y))
                return corrupt();
            m_x = TVarOrNumber(signExtend16(x));
            m_y = TVarOrNumber(signExtend16(y));
            return 14;
        }
        if (length < 9)
            return corrupt();
        TVarOrNumber x, y;
        const int xLength = parseVarOrNumber(text, 7, x, true);
        if (xLength <= 0)
            return corrupt();
        const int colon = 6 + xLength;
        if (length - colon < 2 || text[colon] != ':')
            return corrupt();
        const int yLength = parseVarOrNumber(text, colon + 2, y, true);
        if (yLength <= 0)
            return corrupt();
        m_x = x;
        m_y = y;
        return colon + 1 + yLength;
    }
    // The wheel types.
    if (shortForm) {
        // Four digits as written today; texts from older writers carry up to four more in
        // front, of which the low 16 bits are the field.
        int digits = 0;
        while (digits < 8 && 6 + digits < length && VString::parseHexChar(text[6 + digits]) >= 0)
            ++digits;
        unsigned int wheel = 0;
        if (digits < 4 || !readMouseHex(text, 6, digits, wheel))
            return corrupt();
        m_wheelDelta = TVarOrNumber(signExtend16(wheel) / 12);
        return 6 + digits;
    }
    TVarOrNumber delta;
    const int deltaLength = parseVarOrNumber(text, 7, delta, true);
    if (deltaLength <= 0)
        return corrupt();
    m_wheelDelta = delta;
    return 6 + deltaLength;
}

// ---- XML ----

VString getMouseActionXmlType(int type)
{
    return type >= 0 && type < MouseTypeCount ? VString(MouseTypeKeywords[type]) : VString();
}

bool getMouseActionTypeFromXml(const VString& text, int& type)
{
    for (int i = 0; i < MouseTypeCount; ++i) {
        if (text.equalsIgnoreCase(MouseTypeKeywords[i])) {
            type = i;
            return true;
        }
    }
    return false;
}

VString getMousePointOfReferenceXmlType(Vesk::VMonitors::PointOfReference pointOfReference)
{
    if (pointOfReference == Vesk::VMonitors::kDesktop)
        return VString("Desktop");
    if (pointOfReference > 0 && pointOfReference < INT_MAX)
        return VString::fromInt(pointOfReference + 1);
    return VString();
}

Vesk::VMonitors::PointOfReference getMousePointOfReferenceFromXml(const VString& text)
{
    if (text.equalsIgnoreCase("Desktop"))
        return Vesk::VMonitors::kDesktop;
    if (text.length() == 1 && text[0] >= '1' && text[0] <= '8')
        return text[0] - '1';
    return 0;
}

int TTransMouseAction::xmlSaveImpl(VXmlElement& element)
{
    element.setAttribute("Action", MouseXmlActionName);
    VXmlElement* type = element.addStringTag(VString("Type"), getMouseActionXmlType(m_type), 1);
    if (isUsingPosition()) {
        const VString display = getMousePointOfReferenceXmlType(m_pointOfReference);
        if (display.isNotEmpty())
            type->setAttribute("Display", display);
    }
    if (isMouseButtonType(m_type)) {
        TVarOrNumber(m_button).xmlSave(element, VString("Button"), 0);
        if (isUsingPosition()) {
            m_x.xmlSave(element, VString("X"), 0);
            m_y.xmlSave(element, VString("Y"), 0);
        }
    } else if (isMouseMoveType(m_type)) {
        // A value that is not given is left out and reads back as not given.
        if (m_x.isValid())
            m_x.xmlSave(element, VString("X"), 0);
        if (m_y.isValid())
            m_y.xmlSave(element, VString("Y"), 0);
    } else if (isMouseWheelType(m_type)) {
        if (m_wheelDelta.isValid())
            m_wheelDelta.xmlSave(element, VString("WheelDelta"), 0);
    }
    if (m_targetWindow.isNotEmpty())
        element.addStringTag(VString("WindowsTargetWindow"), m_targetWindow, 0);
    return 1;
}

int TTransMouseAction::xmlLoadImpl(const VXmlElement& element, TranslatorLoadParams& params)
{
    resetFields();
    for (int i = 0; i < element.getNumChildElements(); ++i) {
        const VXmlElement* child = element.getChildElement(i);
        if (child == nullptr || child->isTextElement())
            continue;
        const VString& tag = child->getTagName();
        if (tag.equalsIgnoreCase("Type")) {
            const VString keyword = child->getAllSubText();
            int type = 0;
            if (!getMouseActionTypeFromXml(keyword, type)) {
                // The message's wording is what users and their support lines know.
                params.errors("Mouse type note supported: '%s'", keyword.c_str());
                m_typeRefused = true;
                return 0;
            }
            m_type = type;
            m_pointOfReference = getMousePointOfReferenceFromXml(child->getStringAttribute("Display"));
        } else if (tag.equalsIgnoreCase("X") || tag.equalsIgnoreCase("Y") || tag.equalsIgnoreCase("WheelDelta")) {
            TVarOrNumber value;
            const bool isX = tag.equalsIgnoreCase("X");
            const bool isY = tag.equalsIgnoreCase("Y");
            if (!value.xmlLoad(child)) {
                params.warning(VString(isX ? "Invalid format for mouse X"
                                           : isY ? "Invalid format for mouse Y" : "Invalid format for mouse wheel delta"));
                continue;
            }
            (isX ? m_x : isY ? m_y : m_wheelDelta) = value;
        } else if (tag.equalsIgnoreCase("Button")) {
            TVarOrNumber value;
            const int loaded = value.xmlLoad(child);
            if (value.isVar()) {
                params.warning(VString("Variable for mouse button is not supported."));
            } else if (value.getNumber() < 0) {
                params.warnings("Mouse button out of bounds: %d.", value.getNumber());
                m_button = 0;
            } else if (loaded) {
                m_button = value.getNumber();
            }
        } else if (tag.equalsIgnoreCase("WindowsTargetWindow")) {
            m_targetWindow = child->getAllSubText();
        }
    }
    if (isInjected())
        params.warning(VString("Mouse action: injecting mouse events is not supported on this OS."));
    return 1;
}

// ---- Display text ----

VString TTransMouseAction_Execute_ButtonToStr(int button)
{
    switch (button) {
    case 0:
        return VString("Left");
    case 1:
        return VString("Right");
    case 2:
        return VString("Middle");
    default:
        // Counted from 1 for people; wide enough that the largest index cannot overflow.
        return VString::format("%lld.", static_cast<long long>(button) + 1);
    }
}

bool TTransMouseAction_getNumberedValue(const TVarOrNumber& value, const _TOutgoingActionParams* params, int& out)
{
    // A value that is not given counts as 0; its variable index (-1) is never read.
    if (!value.isValid()) {
        out = 0;
        return true;
    }
    if (params) {
        out = value.getValue(*params);
        return true;
    }
    if (value.isVar())
        return false;
    out = value.getNumber();
    return true;
}

VString TTransMouseAction_vonText(const TVarOrNumber& value, const char* variableFormat, const char* positiveFormat,
                                  const char* negativeFormat, const char* zeroText,
                                  const _TOutgoingActionParams* params)
{
    int number = 0;
    if (!TTransMouseAction_getNumberedValue(value, params, number))
        return VString::format(variableFormat, getVariableNameFromIndex(value.getVarIndex()).c_str());
    if (number > 0)
        return VString::format(positiveFormat, number);
    if (number < 0)
        return VString::format(negativeFormat, number);
    return VString(zeroText);
}

VString TTransMouseAction::getDisplayTextImpl() { return getDisplayText(nullptr); }

VString TTransMouseAction::getDisplayText(const _TOutgoingActionParams* params) const
{
    VString place = Vesk::VMonitors::pointOfReference2String(m_pointOfReference);
    VString suffix;
    if (isInjected()) {
        place = "injected control";
        suffix = " (injected)";
    }
    VString position;
    if (isUsingPosition())
        position = VString::format(" at %s,%s on %s", m_x.toString(params).c_str(), m_y.toString(params).c_str(),
                                   place.c_str());
    switch (m_type) {
    case mtMovement: {
        VString horizontal =
            TTransMouseAction_vonText(m_x, "%s horizontal", "%d (right)", "%d (left)", "", params);
        const VString vertical = TTransMouseAction_vonText(m_y, "%s vertical", "%d (down)", "%d (up)", "", params);
        if (horizontal.isNotEmpty() && vertical.isNotEmpty())
            horizontal += ",";
        return VString::format("Mouse%s move %s %s", suffix.c_str(), horizontal.c_str(), vertical.c_str());
    }
    case mtPosition:
        return VString::format("Mouse move to X=%s Y=%s on %s", m_x.toString(params).c_str(),
                               m_y.toString(params).c_str(), place.c_str());
    case mtClick:
    case mtButtonDown:
    case mtButtonUp: {
        const char* format = m_type == mtClick        ? "%s mouse button click%s"
                             : m_type == mtButtonDown ? "%s mouse button down%s"
                                                      : "%s mouse button up%s";
        return VString::format(format, TTransMouseAction_Execute_ButtonToStr(m_button).c_str(), suffix.c_str()) +
               position;
    }
    case mtWheel:
        return TTransMouseAction_vonText(m_wheelDelta, "mouse wheel: %s", "mouse wheel %d (forward)",
                                         "mouse wheel %d (backward)", "mouse wheel: no movement", params) +
               suffix;
    case mtWheel2:
        return TTransMouseAction_vonText(m_wheelDelta, "mouse wheel 2: %s", "mouse wheel 2: %d (right)",
                                         "mouse wheel 2: %d (left)", "mouse wheel 2: no movement", params) +
               suffix;
    default:
        return VString();
    }
}

// ---- Registration ----

void RegisterMouseActionKind()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    // One kind under three magics, so that a stored action in any of the forms is a mouse action.
    for (const char* magic : {MouseMagic1, MouseMagic2, MouseMagic3}) {
        _tagTTransActionDescriptor descriptor{static_cast<int>(sizeof(_tagTTransActionDescriptor)), magic,
                                              &TTransMouseAction::CreateProc, ttMouse, 2};
        RegisterTransAction(descriptor);
    }
}

namespace {
// Registers while the library loads.
struct MouseAction_Initializer {
    MouseAction_Initializer() { RegisterMouseActionKind(); }
} mouseActionInitializer;
}  // namespace

}  // namespace Tr
