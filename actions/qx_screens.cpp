// The screens model: control types and parameters, controls, screens and their manager, with
// their XML and INI forms and their listeners.
#include "actions/qx_screens.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "base/vinifile.h"
#include "base/vstringlist.h"
#include "base/vxml.h"
#include "model/TrProject.h"
#include "system/errormessages.h"

using Vesk::VIniFile;
using Vesk::VList;
using Vesk::VString;
using Vesk::VStringList;
using Vesk::VXmlElement;

namespace Tr {

// ---- Tables ----

const SCParamTypeInfo SCParamTypes[SCParamCount] = {
    {scvText, "Name", "Name"},
    {scvDouble, "X", "X"},
    {scvDouble, "Y", "Y"},
    {scvDouble, "Width", "Width"},
    {scvDouble, "Height", "Height"},
    {scvText, "Caption", "Caption"},
    {scvColor, "Color", "Color"},
    {scvBoolean, "Visible", "Visible"},
    {scvInteger, "Value", "Value"},
    {scvInteger, "Value 2", "Value2"},
    {scvBoolean, "Disabled", "Disabled"},
    {scvText, "Description", "Description"},
    {scvInteger, "Min Value", "MinValue"},
    {scvInteger, "Max Value", "MaxValue"},
    {scvBoolean, "Horizontal", "Horizontal"},
    {scvText, "Filename", "Filename"},
    {scvBoolean, "Circular", "Circular"},
    {scvInteger, "Count", "Count"},
};

SCTypeInfo::SCTypeInfo(SCType type, const char* displayName, const char* xmlName, std::initializer_list<SCParam> own)
    : type(type), displayName(displayName), xmlName(xmlName)
{
    initDefaults();
    for (SCParam param : own)
        params.add(param);
}

void SCTypeInfo::initDefaults()
{
    params.clear();
    for (SCParam param : {scpName, scpX, scpY, scpWidth, scpHeight, scpVisible, scpDisabled, scpDescription})
        params.add(param);
}

const SCTypeInfo SCTypes[SCTypeCount] = {
    {sctRegion, "Region", "Region", {scpCaption, scpColor}},
    {sctLabel, "Label", "Label", {scpCaption, scpColor}},
    {sctEditField, "Edit Field", "EditField", {scpCaption, scpColor}},
    {sctButton, "Button", "Button", {scpCaption, scpColor}},
    {sctToggleButton, "Toggle Button", "ToggleButton", {scpCaption, scpColor, scpValue, scpMinValue, scpMaxValue}},
    {sctSlider, "Slider", "Slider", {scpColor, scpValue, scpMinValue, scpMaxValue, scpHorizontal}},
    {sctKnob, "Knob", "Knob", {scpColor, scpValue, scpMinValue, scpMaxValue, scpCircular}},
    {sctXYArea, "X/Y Area", "XYArea", {scpColor, scpValue, scpValue2, scpMinValue, scpMaxValue}},
    {sctVUMeter, "VU Meter", "VUMeter", {scpValue, scpMinValue, scpMaxValue}},
    {sctImage, "Image", "Image", {scpFilename}},
    {sctImageControl, "Image Control", "ImageControl",
     {scpValue, scpMinValue, scpMaxValue, scpHorizontal, scpFilename, scpCount}},
};

namespace {

std::atomic<int> nextScreenControlId{1};
std::atomic<int> nextScreenId{1};

const char* const ScreenControlReadError = "Error reading Screen Control definition.";

bool isScreenParam(SCParam param)
{
    return param >= 0 && param < SCParamCount;
}

bool isScreenType(SCType type)
{
    return type >= 0 && type < SCTypeCount;
}

// A double as an int without undefined behaviour for values out of range or NaN.
int screenDoubleToInt(double value)
{
    if (!(value == value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Calls f for every listener, last registered first. The list may shrink while it is walked
// (a listener that removes itself): each index is checked again before its call.
template <class T, class F>
void screenNotifyLastFirst(const VList<T*>& list, F f)
{
    for (int i = list.getCount() - 1; i >= 0; --i) {
        if (i < list.getCount())
            f(list[i]);
    }
}

template <class T, class F>
void screenNotifyFirstFirst(const VList<T*>& list, F f)
{
    for (int i = 0; i < list.getCount(); ++i)
        f(list[i]);
}

template <class T>
void screenAddListener(VList<T*>& list, T* listener)
{
    if (listener != nullptr && list.indexOf(listener) < 0)
        list.add(listener);
}

// The parsed root element of an XML text, or null.
std::unique_ptr<VXmlElement> screenParseXml(const VString& text)
{
    Vesk::XmlDocument document;
    document.setInputText(text);
    return std::unique_ptr<VXmlElement>(document.getDocumentElement());
}

VString screenSectionName(int index)
{
    return VString::format("Screen.%d", index);
}

}  // namespace

// ---- ScreenControl ----

ScreenControl::ScreenControl(Screen* screen)
    : m_id(nextScreenControlId.fetch_add(1)), m_screen(screen), m_manager(screen ? screen->getManager() : nullptr)
{
}

ScreenControl::~ScreenControl()
{
    screenNotifyLastFirst(m_valueListeners, [this](ScreenControlListener* l) { l->onControlDestroyed(this); });
    screenNotifyLastFirst(m_initialValueListeners, [this](ScreenControlListener* l) { l->onControlDestroyed(this); });
}

ScreenControl::Slot* ScreenControl::slotOf(SCParam param, int initial)
{
    if (!isScreenParam(param))
        return nullptr;
    return initial ? &m_initial[param] : &m_current[param];
}

const ScreenControl::Slot* ScreenControl::slotOf(SCParam param, int initial) const
{
    if (!isScreenParam(param))
        return nullptr;
    return initial ? &m_initial[param] : &m_current[param];
}

bool ScreenControl::managerInUpdate() const
{
    return m_manager != nullptr && m_manager->isInUpdate();
}

void ScreenControl::fireValueToManager(SCParam param, const int* intValue)
{
    if (m_manager == nullptr || m_manager->isInUpdate())
        return;
    const auto& listeners = m_manager->getControlListeners();
    if (intValue != nullptr && param == scpValue) {
        screenNotifyLastFirst(listeners, [&](GlobalScreenControlListener* l) { l->onControlValueChange(this, *intValue); });
    } else if (intValue != nullptr && param == scpValue2) {
        screenNotifyLastFirst(listeners, [&](GlobalScreenControlListener* l) { l->onControlValue2Change(this, *intValue); });
    } else {
        screenNotifyLastFirst(listeners, [this](GlobalScreenControlListener* l) { l->onControlChange(this); });
    }
}

void ScreenControl::setValue(SCParam param, int value, int notify, int initial)
{
    Slot* slot = slotOf(param, initial);
    if (slot == nullptr)
        return;
    if (SCParamTypes[param].valueType == scvColor)
        value &= 0xFFFFFF;
    slot->integer = value;
    slot->number = value;
    if (!notify)
        return;
    if (initial) {
        screenNotifyLastFirst(m_initialValueListeners,
                              [&](ScreenControlListener* l) { l->onIntValueChange(this, param, value); });
        return;
    }
    screenNotifyLastFirst(m_valueListeners, [&](ScreenControlListener* l) { l->onIntValueChange(this, param, value); });
    fireValueToManager(param, &value);
}

void ScreenControl::setValue(SCParam param, double value, int notify, int initial)
{
    Slot* slot = slotOf(param, initial);
    if (slot == nullptr)
        return;
    slot->number = value;
    slot->integer = screenDoubleToInt(value);
    if (SCParamTypes[param].valueType == scvColor) {
        slot->integer &= 0xFFFFFF;
        slot->number = slot->integer;
    }
    if (!notify)
        return;
    if (initial) {
        screenNotifyLastFirst(m_initialValueListeners,
                              [&](ScreenControlListener* l) { l->onDoubleValueChange(this, param, value); });
        return;
    }
    screenNotifyLastFirst(m_valueListeners, [&](ScreenControlListener* l) { l->onDoubleValueChange(this, param, value); });
    fireValueToManager(param, nullptr);
}

void ScreenControl::setValue(SCParam param, const VString& value, int notify, int initial)
{
    Slot* slot = slotOf(param, initial);
    if (slot == nullptr)
        return;
    slot->text = initial && param == scpName ? value.trim() : value;
    if (!notify)
        return;
    const VString stored = slot->text;
    if (initial) {
        screenNotifyLastFirst(m_initialValueListeners,
                              [&](ScreenControlListener* l) { l->onStringValueChange(this, param, stored); });
        return;
    }
    screenNotifyLastFirst(m_valueListeners, [&](ScreenControlListener* l) { l->onStringValueChange(this, param, stored); });
    fireValueToManager(param, nullptr);
}

int ScreenControl::getIntValue(SCParam param, int initial) const
{
    const Slot* slot = slotOf(param, initial);
    return slot ? slot->integer : 0;
}

double ScreenControl::getDoubleValue(SCParam param, int initial) const
{
    const Slot* slot = slotOf(param, initial);
    return slot ? slot->number : 0.0;
}

int ScreenControl::getColorValue(SCParam param, int initial) const
{
    return getIntValue(param, initial) & 0xFFFFFF;
}

int ScreenControl::getBooleanValue(SCParam param, int initial) const
{
    return getIntValue(param, initial) != 0 ? 1 : 0;
}

VString ScreenControl::getStringValue(SCParam param, int initial) const
{
    const Slot* slot = slotOf(param, initial);
    return slot ? slot->text : VString();
}

void ScreenControl::setBounds(double x, double y, double width, double height, int notify, int initial)
{
    setValue(scpX, x, notify, initial);
    setValue(scpY, y, notify, initial);
    setValue(scpWidth, width, notify, initial);
    setValue(scpHeight, height, notify, initial);
}

void ScreenControl::setDoubleNotifying(SCParam param, double value, int notify)
{
    Slot& slot = m_current[param];
    const bool changed = slot.number != value;
    slot.number = value;
    slot.integer = screenDoubleToInt(value);
    if (!notify || !changed)
        return;
    screenNotifyLastFirst(m_valueListeners, [&](ScreenControlListener* l) { l->onDoubleValueChange(this, param, value); });
    fireValueToManager(param, nullptr);
}

void ScreenControl::setPosition(double x, double y, int notify)
{
    setDoubleNotifying(scpX, x, notify);
    setDoubleNotifying(scpY, y, notify);
}

void ScreenControl::setX(double x, int notify)
{
    setDoubleNotifying(scpX, x, notify);
}

void ScreenControl::setY(double y, int notify)
{
    setDoubleNotifying(scpY, y, notify);
}

void ScreenControl::setDimension(double width, double height, int notify)
{
    setDoubleNotifying(scpWidth, width, notify);
    setDoubleNotifying(scpHeight, height, notify);
}

void ScreenControl::setWidth(double width, int notify)
{
    setDoubleNotifying(scpWidth, width, notify);
}

void ScreenControl::setHeight(double height, int notify)
{
    setDoubleNotifying(scpHeight, height, notify);
}

int ScreenControl::getScreenIndex() const
{
    return m_screen ? m_screen->getIndex() : 0;
}

VString ScreenControl::getScreenName() const
{
    return m_screen ? m_screen->getName() : VString();
}

void ScreenControl::reset(int notify)
{
    for (int i = 0; i < SCParamCount; ++i)
        m_current[i] = m_initial[i];
    if (notify)
        fireAllValueChange(0);
}

void ScreenControl::clearNumbers()
{
    m_type = sctRegion;
    for (int i = 0; i < SCParamCount; ++i) {
        m_current[i].number = 0.0;
        m_current[i].integer = 0;
        m_initial[i].number = 0.0;
        m_initial[i].integer = 0;
    }
}

void ScreenControl::clear(int notify)
{
    clearNumbers();
    if (!notify)
        return;
    fireAllValueChange(1);
    fireAllValueChange(0);
}

void ScreenControl::assign(const ScreenControl* other)
{
    if (other == nullptr || other == this)
        return;
    m_type = other->m_type;
    for (int i = 0; i < SCParamCount; ++i) {
        m_current[i] = other->m_current[i];
        m_initial[i] = other->m_initial[i];
    }
}

void ScreenControl::fireGlobalListener()
{
    if (managerInUpdate() || m_manager == nullptr)
        return;
    screenNotifyLastFirst(m_manager->getControlListeners(),
                          [this](GlobalScreenControlListener* l) { l->onControlChange(this); });
}

void ScreenControl::fireAllValueChange(int initial)
{
    if (initial) {
        screenNotifyLastFirst(m_initialValueListeners, [this](ScreenControlListener* l) { l->onAllValuesChange(this); });
        return;
    }
    screenNotifyLastFirst(m_valueListeners, [this](ScreenControlListener* l) { l->onAllValuesChange(this); });
    fireGlobalListener();
}

void ScreenControl::addValueListener(ScreenControlListener* listener)
{
    screenAddListener(m_valueListeners, listener);
}

void ScreenControl::removeValueListener(ScreenControlListener* listener)
{
    m_valueListeners.remove(listener);
}

void ScreenControl::addInitialValueListener(ScreenControlListener* listener)
{
    screenAddListener(m_initialValueListeners, listener);
}

void ScreenControl::removeInitialValueListener(ScreenControlListener* listener)
{
    m_initialValueListeners.remove(listener);
}

VString ScreenControl::SCParamToString(SCParam param)
{
    return isScreenParam(param) ? VString(SCParamTypes[param].displayName) : VString();
}

int ScreenControl::GetSCParamValueType(SCParam param)
{
    return isScreenParam(param) ? SCParamTypes[param].valueType : -1;
}

VString ScreenControl::SCParamToXMLName(SCParam param)
{
    return isScreenParam(param) ? VString(SCParamTypes[param].xmlName) : VString();
}

SCParam ScreenControl::XMLNameToSCParam(const VString& name)
{
    for (int i = 0; i < SCParamCount; ++i) {
        if (name.equalsIgnoreCase(SCParamTypes[i].xmlName))
            return i;
    }
    return -1;
}

VString ScreenControl::SCTypeToString(SCType type)
{
    return isScreenType(type) ? VString(SCTypes[type].displayName) : VString();
}

VString ScreenControl::SCTypeToXMLName(SCType type)
{
    return isScreenType(type) ? VString(SCTypes[type].xmlName) : VString();
}

SCType ScreenControl::XMLNameToSCType(const VString& name)
{
    for (int i = 0; i < SCTypeCount; ++i) {
        if (name.equalsIgnoreCase(SCTypes[i].xmlName))
            return i;
    }
    return -1;
}

VString ScreenControl::toString() const
{
    VString text = VString::format("ScreenControl %d.%d - %s: ", getScreenIndex(), m_index,
                                   SCTypeToString(m_type).c_str());
    if (!isScreenType(m_type))
        return text;
    const auto& params = SCTypes[m_type].params;
    for (int i = 0; i < params.getCount(); ++i) {
        const SCParam param = params[i];
        const char* name = SCParamTypes[param].displayName;
        switch (SCParamTypes[param].valueType) {
        case scvDouble:
            text += VString::format("%s=%1.4f ", name, static_cast<double>(static_cast<float>(getDoubleValue(param))));
            break;
        case scvInteger:
            text += VString::format("%s=%d ", name, getIntValue(param));
            break;
        case scvText:
            text += VString::format("%s='%s' ", name, getStringValue(param).c_str());
            break;
        case scvBoolean:
            text += VString::format("%s=%s ", name, getBooleanValue(param) ? "Y" : "F");
            break;
        case scvColor:
            text += VString::format("%s=%X ", name, static_cast<unsigned>(getColorValue(param)));
            break;
        }
    }
    return text;
}

VXmlElement* ScreenControl::buildElement() const
{
    auto* element = new VXmlElement(VString("ScreenControl"));
    element->setAttribute("Type", SCTypeToXMLName(m_type));
    auto* values = new VXmlElement(VString("InitialValues"));
    element->addChildElement(values);
    if (!isScreenType(m_type))
        return element;
    const auto& params = SCTypes[m_type].params;
    for (int i = 0; i < params.getCount(); ++i) {
        const SCParam param = params[i];
        const char* name = SCParamTypes[param].xmlName;
        switch (SCParamTypes[param].valueType) {
        case scvDouble:
            values->setAttribute(name, getDoubleValue(param, 1));
            break;
        case scvInteger:
            values->setAttribute(name, getIntValue(param, 1));
            break;
        case scvText: {
            const VString text = param == scpName ? getStringValue(param, 1).trim() : getStringValue(param, 1);
            if (text.isNotEmpty())
                values->setAttribute(name, text);
            break;
        }
        case scvColor: {
            const int color = getColorValue(param, 1);
            if (color != 0)
                values->setAttribute(name, VString::format("0x%06X", static_cast<unsigned>(color)));
            break;
        }
        case scvBoolean:
            values->setBoolAttribute(name, getBooleanValue(param, 1));
            break;
        }
    }
    return element;
}

void ScreenControl::xmlSave(VXmlElement* parent) const
{
    if (parent != nullptr)
        parent->addChildElement(buildElement());
}

int ScreenControl::fromXML(const VXmlElement* element, int setType, int name, int position, int size)
{
    if (element == nullptr)
        return 0;
    const SCType type = XMLNameToSCType(element->getStringAttribute("Type").trim());
    if (type < 0)
        return 0;
    if (setType)
        m_type = type;
    const VXmlElement* values = element->getChildByName("InitialValues");
    if (values == nullptr)
        return 1;
    const auto& params = SCTypes[type].params;
    for (int i = 0; i < params.getCount(); ++i) {
        const SCParam param = params[i];
        if ((param == scpName && !name) || ((param == scpX || param == scpY) && !position) ||
            ((param == scpWidth || param == scpHeight) && !size))
            continue;
        const char* attribute = SCParamTypes[param].xmlName;
        switch (SCParamTypes[param].valueType) {
        case scvDouble:
            setValue(param, values->getDoubleAttribute(attribute, 0.0), 0, 1);
            break;
        case scvInteger:
        case scvColor:  // setValue keeps a colour's low 24 bits
            setValue(param, values->getIntAttribute(attribute, 0), 0, 1);
            break;
        case scvText:
            setValue(param, values->getStringAttribute(attribute, VString()), 0, 1);
            break;
        case scvBoolean:
            setValue(param, values->getBoolAttribute(attribute, 0), 0, 1);
            break;
        }
    }
    m_initial[scpName].text = m_initial[scpName].text.trim();
    return 1;
}

int ScreenControl::xmlLoad(const VXmlElement* element, Vesk::ErrorMessageCallback* callback)
{
    clearNumbers();
    if (fromXML(element, 1, 1, 1, 1)) {
        reset(1);
        fireAllValueChange(1);
        return 1;
    }
    clear(1);
    if (callback != nullptr)
        callback->error(ScreenControlReadError);
    return 0;
}

VString ScreenControl::ExportToString() const
{
    const std::unique_ptr<VXmlElement> element(buildElement());
    return element->createDocument(VString(), true, false);
}

int ScreenControl::ImportFromString(const VString& text, Vesk::ErrorMessageCallback* callback)
{
    const std::unique_ptr<VXmlElement> root = screenParseXml(text);
    if (!root || !root->getTagName().equalsIgnoreCase("ScreenControl"))
        return 0;
    // A control whose element cannot be read is no control: the caller drops it.
    if (!xmlLoad(root.get(), callback))
        return 0;
    return text.length() > 0 ? text.length() : 1;
}

int ScreenControl::fromXMLString(const VString& text, int setType, int name, int position, int size)
{
    const std::unique_ptr<VXmlElement> root = screenParseXml(text);
    if (!root || !root->getTagName().equalsIgnoreCase("ScreenControl"))
        return 0;
    return fromXML(root.get(), setType, name, position, size);
}

// ---- Screen ----

Screen::Screen(ScreenManager* manager, int index)
    : m_manager(manager), m_id(nextScreenId.fetch_add(1)), m_index(index)
{
}

Screen::~Screen() = default;

bool Screen::managerInUpdate() const
{
    return m_manager != nullptr && m_manager->isInUpdate();
}

void Screen::fireScreenChange()
{
    screenNotifyLastFirst(m_listeners, [this](ScreenListener* l) { l->onScreenChange(this); });
    if (m_manager != nullptr && !managerInUpdate())
        screenNotifyLastFirst(m_manager->getScreenListeners(), [this](ScreenListener* l) { l->onScreenChange(this); });
}

void Screen::fireScreenNameChange()
{
    screenNotifyLastFirst(m_listeners, [this](ScreenListener* l) { l->onScreenNameChange(this); });
    if (m_manager != nullptr && !managerInUpdate())
        screenNotifyLastFirst(m_manager->getScreenListeners(), [this](ScreenListener* l) { l->onScreenNameChange(this); });
}

void Screen::renumber(int from, int to)
{
    if (from < 0)
        from = 0;
    for (int i = from; i <= to && i < m_controls.getCount(); ++i)
        m_controls[i]->setIndex(i);
}

ScreenControl* Screen::createControl(SCType type)
{
    auto* control = new ScreenControl(this);
    control->setType(type);
    return control;
}

ScreenControl* Screen::addControl(SCType type, int notify)
{
    ScreenControl* control = createControl(type);
    addControl(control, -1, notify);
    return control;
}

int Screen::addControl(ScreenControl* control, int position, int notify)
{
    if (control == nullptr)
        return -1;
    control->setScreen(this);
    if (position < 0 || position >= m_controls.getCount()) {
        m_controls.add(control);
        control->setIndex(m_controls.getCount() - 1);
    } else {
        m_controls.insert(position, control);
        renumber(position, m_controls.getCount() - 1);
    }
    if (notify)
        fireScreenChange();
    return m_controls.getCount() - 1;
}

ScreenControl* Screen::addControl(const VString& text, int notify, Vesk::ErrorMessageCallback* callback)
{
    std::unique_ptr<ScreenControl> control(createControl(sctRegion));
    control->setIndex(m_controls.getCount());
    if (control->ImportFromString(text, callback) <= 0)
        return nullptr;
    ScreenControl* added = control.release();
    addControl(added, -1, notify);
    return added;
}

ScreenControl* Screen::duplicateControl(int index, int notify)
{
    ScreenControl* original = getControl(index);
    if (original == nullptr)
        return nullptr;
    ScreenControl* copy = createControl(original->getType());
    copy->assign(original);
    addControl(copy, -1, notify);
    return copy;
}

void Screen::setName(const VString& name, int notify)
{
    const VString trimmed = name.trim();
    if (trimmed.equals(m_name))
        return;
    m_name = trimmed;
    if (notify)
        fireScreenNameChange();
}

void Screen::setBackgroundImage(const VString& file, int notify)
{
    const VString trimmed = file.trim();
    if (trimmed.equals(m_backgroundImage))
        return;
    m_backgroundImage = trimmed;
    if (notify)
        fireScreenChange();
}

ScreenControl* Screen::getControl(int index) const
{
    return index >= 0 && index < m_controls.getCount() ? m_controls[index] : nullptr;
}

ScreenControl* Screen::getControl(const VString& name) const
{
    return getControl(getControlIndex(name));
}

int Screen::getControlIndex(const VString& name) const
{
    for (int i = 0; i < m_controls.getCount(); ++i) {
        if (m_controls[i]->getStringValue(scpName, 0).equals(name))
            return i;
    }
    return -1;
}

int Screen::removeControl(ScreenControl* control, int notify)
{
    const int index = m_controls.indexOf(control);
    return index < 0 ? 0 : removeControl(index, notify);
}

int Screen::removeControl(int index, int notify)
{
    if (index < 0 || index >= m_controls.getCount())
        return 0;
    m_controls.remove(index, 1);
    renumber(index, m_controls.getCount() - 1);
    if (notify)
        fireScreenChange();
    return 1;
}

int Screen::moveControl(int from, int to, int notify)
{
    if (from == to)
        return 1;
    const int count = m_controls.getCount();
    if (from < 0 || from >= count || to < 0 || to >= count)
        return 0;
    ScreenControl* control = m_controls[from];
    // The plain list's removal: the owning list's would delete the control on its way.
    m_controls.VList<ScreenControl*>::remove(from, 1);
    m_controls.insert(to, control);
    renumber(from < to ? from : to, from < to ? to : from);
    if (notify)
        fireScreenChange();
    return 1;
}

void Screen::clear(int notify)
{
    m_controls.clear();
    if (notify)
        fireScreenChange();
}

void Screen::reset(int notify)
{
    for (int i = 0; i < m_controls.getCount(); ++i)
        m_controls[i]->reset(notify);
}

void Screen::showScreenOnWindow(const VString& windowName)
{
    if (m_manager == nullptr)
        return;
    screenNotifyFirstFirst(m_manager->getWindowListeners(),
                           [&](ScreenWindowListener* l) { l->onShowScreen(this, windowName); });
}

void Screen::xmlSave(VXmlElement* parent) const
{
    if (parent == nullptr)
        return;
    auto* element = new VXmlElement(VString("Screen"));
    element->setAttribute("Name", m_name);
    if (m_backgroundImage.isNotEmpty())
        element->setAttribute("BackgroundImage", m_backgroundImage);
    for (int i = 0; i < m_controls.getCount(); ++i)
        m_controls[i]->xmlSave(element);
    parent->addChildElement(element);
}

int Screen::xmlLoad(const VXmlElement* element, Vesk::ErrorMessageCallback* callback)
{
    m_controls.clear();
    if (element == nullptr)
        return 1;
    m_name = element->getStringAttribute("Name").trim();
    m_backgroundImage = element->getStringAttribute("BackgroundImage").trim();
    for (VXmlElement* child = element->getChildElement(0); child != nullptr; child = child->getNextElement()) {
        if (!child->hasTagName("ScreenControl"))
            continue;
        std::unique_ptr<ScreenControl> control(createControl(sctRegion));
        control->setIndex(m_controls.getCount());
        if (control->xmlLoad(child, callback))
            addControl(control.release(), -1, 0);
    }
    fireScreenNameChange();
    fireScreenChange();
    return 1;
}

void Screen::SaveToIni(VIniFile& ini) const
{
    const VString section = screenSectionName(m_index);
    ini.deleteSection(section);
    ini.setString(section, "Name", m_name);
    ini.setString(section, "BackgroundImage", m_backgroundImage);
    for (int i = 0; i < m_controls.getCount(); ++i)
        ini.setString(section, VString::format("Control%d", i), m_controls[i]->ExportToString());
}

int Screen::LoadFromIni(const VIniFile& ini, Vesk::ErrorMessageCallback*)
{
    m_controls.clear();
    const VString section = screenSectionName(m_index);
    if (!ini.hasSection(section))
        return 0;
    m_name = ini.getString(section, "Name").trim();
    m_backgroundImage = ini.getString(section, "BackgroundImage").trim();
    for (int n = 0;; ++n) {
        const VString text = ini.getString(section, VString::format("Control%d", n));
        if (text.isEmpty())
            break;
        std::unique_ptr<ScreenControl> control(createControl(sctRegion));
        control->setIndex(m_controls.getCount());
        // An unreadable control in INI text is dropped without a message; reading goes on.
        if (control->ImportFromString(text, nullptr) > 0)
            addControl(control.release(), -1, 0);
    }
    reset(0);
    fireScreenNameChange();
    fireScreenChange();
    return 1;
}

void Screen::legacyLoadRegionsFromPreset(TTransList*)
{
    m_controls.clear();
}

void Screen::addListener(ScreenListener* listener)
{
    screenAddListener(m_listeners, listener);
}

void Screen::removeListener(ScreenListener* listener)
{
    m_listeners.remove(listener);
}

// ---- ScreenManager ----

ScreenManager::ScreenManager() = default;

ScreenManager::~ScreenManager()
{
    // The screens go first, while the listener lists their controls may look at still stand.
    m_screens.clear();
}

Screen* ScreenManager::getScreen(int index) const
{
    return index >= 0 && index < m_screens.getCount() ? m_screens[index] : nullptr;
}

int ScreenManager::getScreenIndexByID(int id) const
{
    for (int i = 0; i < m_screens.getCount(); ++i) {
        if (m_screens[i]->getID() == id)
            return i;
    }
    return -1;
}

Screen* ScreenManager::getScreenByID(int id) const
{
    return getScreen(getScreenIndexByID(id));
}

int ScreenManager::getScreenIndexByName(const VString& name) const
{
    for (int i = 0; i < m_screens.getCount(); ++i) {
        if (m_screens[i]->getName().equalsIgnoreCase(name))
            return i;
    }
    return -1;
}

Screen* ScreenManager::getScreenByName(const VString& name) const
{
    return getScreen(getScreenIndexByName(name));
}

ScreenControl* ScreenManager::getScreenControl(int screenIndex, int controlIndex) const
{
    Screen* screen = getScreen(screenIndex);
    return screen ? screen->getControl(controlIndex) : nullptr;
}

ScreenControl* ScreenManager::getScreenControl(const VString& screenName, const VString& controlName) const
{
    Screen* screen = getScreenByName(screenName);
    return screen ? screen->getControl(controlName) : nullptr;
}

void ScreenManager::beginUpdate()
{
    if (++m_updateDepth == 1)
        screenNotifyLastFirst(m_managerListeners, [this](ScreenManagerListener* l) { l->onBeginUpdate(this); });
}

void ScreenManager::endUpdate()
{
    // An end without its begin must not push the depth below 0 and silence the listeners.
    if (m_updateDepth <= 0)
        return;
    if (--m_updateDepth == 0)
        screenNotifyLastFirst(m_managerListeners, [this](ScreenManagerListener* l) { l->onEndUpdate(this); });
}

Screen* ScreenManager::add()
{
    beginUpdate();
    auto* screen = new Screen(this, m_screens.getCount());
    m_screens.add(screen);
    endUpdate();
    return screen;
}

int ScreenManager::remove(Screen* screen)
{
    const int index = m_screens.indexOf(screen);
    return index < 0 ? 0 : remove(index);
}

int ScreenManager::remove(int index)
{
    if (index < 0 || index >= m_screens.getCount())
        return 0;
    beginUpdate();
    m_screens.remove(index, 1);
    for (int i = index; i < m_screens.getCount(); ++i)
        m_screens[i]->setIndex(i);
    endUpdate();
    return 1;
}

void ScreenManager::clear()
{
    beginUpdate();
    m_screens.clear();
    endUpdate();
}

void ScreenManager::reset(int notify)
{
    for (int i = 0; i < m_screens.getCount(); ++i)
        m_screens[i]->reset(notify);
}

void ScreenManager::hideScreenWindow(const VString& windowName)
{
    screenNotifyFirstFirst(m_windowListeners, [&](ScreenWindowListener* l) { l->onHideScreen(windowName); });
}

void ScreenManager::exportAsText(VStringList& list) const
{
    for (int i = 0; i < m_screens.getCount(); ++i)
        list.add(VString::format("Screen %d: %s", i + 1, m_screens[i]->getName().c_str()));
}

void ScreenManager::xmlSave(VXmlElement* parent) const
{
    if (parent == nullptr)
        return;
    auto* element = new VXmlElement(VString("Screens"));
    for (int i = 0; i < m_screens.getCount(); ++i)
        m_screens[i]->xmlSave(element);
    parent->addChildElement(element);
}

int ScreenManager::xmlLoad(const VXmlElement* element, Vesk::ErrorMessageCallback* callback)
{
    beginUpdate();
    m_screens.clear();
    if (element != nullptr) {
        for (VXmlElement* child = element->getChildElement(0); child != nullptr; child = child->getNextElement()) {
            if (!child->hasTagName("Screen"))
                continue;
            std::unique_ptr<Screen> screen(new Screen(this, m_screens.getCount()));
            if (screen->xmlLoad(child, callback))
                m_screens.add(screen.release());
        }
    }
    endUpdate();
    return 1;
}

void ScreenManager::SaveToIni(VIniFile& ini) const
{
    for (int i = 0; i < m_screens.getCount(); ++i)
        m_screens[i]->SaveToIni(ini);
}

int ScreenManager::LoadFromIni(const VIniFile& ini, Vesk::ErrorMessageCallback* callback)
{
    beginUpdate();
    m_screens.clear();
    for (;;) {
        std::unique_ptr<Screen> screen(new Screen(this, m_screens.getCount()));
        if (!screen->LoadFromIni(ini, callback))
            break;
        m_screens.add(screen.release());
    }
    endUpdate();
    return 1;
}

void ScreenManager::legacyLoadRegionsFromProject(TPresetHandler* project)
{
    if (project == nullptr)
        return;
    std::unique_ptr<Screen> candidate;
    for (int i = 0; i < project->GetCount(); ++i) {
        if (!candidate)
            candidate.reset(new Screen(this, m_screens.getCount()));
        candidate->legacyLoadRegionsFromPreset(project->GetPreset(i));
        if (candidate->getControlCount() > 0)
            m_screens.add(candidate.release());
    }
}

void ScreenManager::addManagerListener(ScreenManagerListener* listener)
{
    screenAddListener(m_managerListeners, listener);
}

void ScreenManager::removeManagerListener(ScreenManagerListener* listener)
{
    m_managerListeners.remove(listener);
}

void ScreenManager::addScreenListener(ScreenListener* listener)
{
    screenAddListener(m_screenListeners, listener);
}

void ScreenManager::removeScreenListener(ScreenListener* listener)
{
    m_screenListeners.remove(listener);
}

void ScreenManager::addControlListener(GlobalScreenControlListener* listener)
{
    screenAddListener(m_controlListeners, listener);
}

void ScreenManager::removeControlListener(GlobalScreenControlListener* listener)
{
    m_controlListeners.remove(listener);
}

void ScreenManager::addWindowListener(ScreenWindowListener* listener)
{
    screenAddListener(m_windowListeners, listener);
}

void ScreenManager::removeWindowListener(ScreenWindowListener* listener)
{
    m_windowListeners.remove(listener);
}

}  // namespace Tr
