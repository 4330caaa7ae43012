// The screens model: user-designed control panels for a front end that would show them. A
// ScreenManager holds screens, a Screen holds controls (labels, buttons, sliders, knobs, images,
// ...), and every ScreenControl carries the fixed set of parameters its type chooses, twice: the
// current values and the initial values it is reset to. The model saves to and loads from XML
// and INI text and tells listeners of every change; it draws nothing. Nothing in the engine
// creates a manager yet, and no action kind uses screens.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "base/vlist.h"
#include "base/vownedlist.h"
#include "base/vstring.h"
#include "system/persistent.h"

namespace Vesk {
class VIniFile;
class VStringList;
}  // namespace Vesk

namespace Tr {

class Screen;
class ScreenControl;
class ScreenManager;
class TPresetHandler;
class TTransList;

// ---- Control types and parameters ----

// A control type, 0..10.
using SCType = int32_t;
enum : SCType {
    sctRegion = 0,
    sctLabel = 1,
    sctEditField = 2,
    sctButton = 3,
    sctToggleButton = 4,
    sctSlider = 5,
    sctKnob = 6,
    sctXYArea = 7,
    sctVUMeter = 8,
    sctImage = 9,
    sctImageControl = 10,
};
constexpr int SCTypeCount = 11;

// A parameter of a control, 0..17.
using SCParam = int32_t;
enum : SCParam {
    scpName = 0,
    scpX = 1,
    scpY = 2,
    scpWidth = 3,
    scpHeight = 4,
    scpCaption = 5,
    scpColor = 6,
    scpVisible = 7,
    scpValue = 8,
    scpValue2 = 9,
    scpDisabled = 10,
    scpDescription = 11,
    scpMinValue = 12,
    scpMaxValue = 13,
    scpHorizontal = 14,
    scpFilename = 15,
    scpCircular = 16,
    scpCount = 17,
};
constexpr int SCParamCount = 18;

// How a parameter's value is kept and written.
enum SCValueType : int32_t {
    scvDouble = 0,
    scvInteger = 1,
    scvText = 2,
    scvBoolean = 3,
    scvColor = 4,  // 24-bit RGB in an integer
};

struct SCParamTypeInfo {
    SCValueType valueType;
    const char* displayName;
    const char* xmlName;
};
// Indexed by parameter.
extern const SCParamTypeInfo SCParamTypes[SCParamCount];

// A control type's descriptor: its names and its parameters, the eight defaults first.
struct SCTypeInfo {
    SCTypeInfo(SCType type, const char* displayName, const char* xmlName, std::initializer_list<SCParam> own);
    // Name, X, Y, Width, Height, Visible, Disabled, Description.
    void initDefaults();

    SCType type;
    const char* displayName;
    const char* xmlName;
    Vesk::VList<SCParam> params;
};
// Indexed by type; built by this unit's static initialiser.
extern const SCTypeInfo SCTypes[SCTypeCount];

// ---- Listener interfaces ----
// Nothing in the engine implements them; a front end that shows screens would. Every list is
// told last registered first, except the window listeners (first registered first).

class ScreenControlListener {
public:
    virtual ~ScreenControlListener() = default;
    virtual void onDoubleValueChange(ScreenControl*, SCParam, double) {}
    virtual void onIntValueChange(ScreenControl*, SCParam, int) {}
    virtual void onStringValueChange(ScreenControl*, SCParam, const Vesk::VString&) {}
    virtual void onAllValuesChange(ScreenControl*) {}
    virtual void onControlDestroyed(ScreenControl*) {}
};

class GlobalScreenControlListener {
public:
    virtual ~GlobalScreenControlListener() = default;
    // An integer Value (parameter 8) changed.
    virtual void onControlValueChange(ScreenControl*, int) {}
    // An integer Value 2 (parameter 9) changed.
    virtual void onControlValue2Change(ScreenControl*, int) {}
    // Anything else changed.
    virtual void onControlChange(ScreenControl*) {}
};

class ScreenListener {
public:
    virtual ~ScreenListener() = default;
    virtual void onScreenChange(Screen*) {}
    virtual void onScreenNameChange(Screen*) {}
};

class ScreenManagerListener {
public:
    virtual ~ScreenManagerListener() = default;
    virtual void onBeginUpdate(ScreenManager*) {}
    virtual void onEndUpdate(ScreenManager*) {}
};

class ScreenWindowListener {
public:
    virtual ~ScreenWindowListener() = default;
    virtual void onShowScreen(Screen*, const Vesk::VString& /*windowName*/) {}
    virtual void onHideScreen(const Vesk::VString& /*windowName*/) {}
};

// ---- ScreenControl ----

// One control of a screen. Invariants: index is the control's position in its screen (the
// screen keeps it up to date); id is unique in the process and never reused; a colour is kept
// in its low 24 bits; the initial Name is kept trimmed.
// Threading: none; the model belongs to one thread (the front end's).
class ScreenControl : public Vesk::Persistent {
public:
    explicit ScreenControl(Screen* screen);
    ~ScreenControl() override;
    ScreenControl(const ScreenControl&) = delete;
    ScreenControl& operator=(const ScreenControl&) = delete;

    // Persistent: the element "ScreenControl" with "Type" and the initial values.
    int xmlLoad(const Vesk::VXmlElement* element, Vesk::ErrorMessageCallback* callback) override;
    void xmlSave(Vesk::VXmlElement* parent) const override;
    // Reads "Type" and the initial values; the flags choose whether the type, Name, X/Y and
    // Width/Height are taken. 0 when the type is unknown.
    virtual int fromXML(const Vesk::VXmlElement* element, int setType, int name, int position, int size);
    // The element as one line of XML without header.
    virtual Vesk::VString ExportToString() const;
    // Loads from such a text: its length on success, 0 when it holds no readable control.
    virtual int ImportFromString(const Vesk::VString& text, Vesk::ErrorMessageCallback* callback);
    virtual int fromXMLString(const Vesk::VString& text, int setType, int name, int position, int size);
    Vesk::VString toXMLString() const { return ExportToString(); }

    int getIndex() const { return m_index; }
    void setIndex(int index) { m_index = index; }
    int getID() const { return m_id; }
    Screen* getScreen() const { return m_screen; }
    void setScreen(Screen* screen) { m_screen = screen; }
    ScreenManager* getManager() const { return m_manager; }
    SCType getType() const { return m_type; }
    void setType(SCType type) { m_type = type; }

    // Into the current set (initial 0) or the initial set (initial 1); see the unit's notes.
    void setValue(SCParam param, int value, int notify, int initial);
    void setValue(SCParam param, double value, int notify, int initial);
    void setValue(SCParam param, const Vesk::VString& value, int notify, int initial);
    void setValue(SCParam param, const char* value, int notify, int initial)
    {
        setValue(param, Vesk::VString(value), notify, initial);
    }
    int getIntValue(SCParam param, int initial = 0) const;
    double getDoubleValue(SCParam param, int initial = 0) const;
    int getColorValue(SCParam param, int initial = 0) const;
    int getBooleanValue(SCParam param, int initial = 0) const;
    Vesk::VString getStringValue(SCParam param, int initial = 0) const;

    void setBounds(double x, double y, double width, double height, int notify, int initial);
    void setPosition(double x, double y, int notify);
    void setX(double x, int notify);
    void setY(double y, int notify);
    void setDimension(double width, double height, int notify);
    void setWidth(double width, int notify);
    void setHeight(double height, int notify);
    double getX() const { return getDoubleValue(scpX); }
    double getY() const { return getDoubleValue(scpY); }
    double getWidth() const { return getDoubleValue(scpWidth); }
    double getHeight() const { return getDoubleValue(scpHeight); }

    // The initial Name.
    Vesk::VString getName() const { return getStringValue(scpName, 1); }
    int getScreenIndex() const;
    Vesk::VString getScreenName() const;

    // Current values from the initial ones.
    void reset(int notify);
    // Type 0 and every number of both sets 0; texts stay.
    void clear(int notify);
    // Type and both value sets of other.
    void assign(const ScreenControl* other);
    void fireGlobalListener();
    void fireAllValueChange(int initial);

    void addValueListener(ScreenControlListener* listener);
    void removeValueListener(ScreenControlListener* listener);
    void addInitialValueListener(ScreenControlListener* listener);
    void removeInitialValueListener(ScreenControlListener* listener);

    // "ScreenControl <screen>.<index> - <type>: " and every parameter's current value.
    Vesk::VString toString() const;

    // Names of types and parameters; -1 or the empty text for what is none.
    static Vesk::VString SCParamToString(SCParam param);
    static int GetSCParamValueType(SCParam param);
    static Vesk::VString SCParamToXMLName(SCParam param);
    static SCParam XMLNameToSCParam(const Vesk::VString& name);
    static Vesk::VString SCTypeToString(SCType type);
    static Vesk::VString SCTypeToXMLName(SCType type);
    static SCType XMLNameToSCType(const Vesk::VString& name);

private:
    // One parameter's value: its text, or its number kept both ways so that a getter of
    // either kind reads what was set.
    struct Slot {
        Vesk::VString text;
        double number = 0.0;
        int integer = 0;
    };

    Slot* slotOf(SCParam param, int initial);
    const Slot* slotOf(SCParam param, int initial) const;
    Vesk::VXmlElement* buildElement() const;
    bool managerInUpdate() const;
    // The manager's control listeners, unless it is in an update.
    void fireValueToManager(SCParam param, const int* intValue);
    void clearNumbers();
    void setDoubleNotifying(SCParam param, double value, int notify);

    int m_index = 0;
    int m_id;
    Screen* m_screen;
    ScreenManager* m_manager;
    SCType m_type = sctRegion;
    Slot m_current[SCParamCount];
    Slot m_initial[SCParamCount];
    Vesk::VList<ScreenControlListener*> m_valueListeners;
    Vesk::VList<ScreenControlListener*> m_initialValueListeners;
};

// ---- Screen ----

// A screen: a named panel of controls with an optional background image. Invariants: it owns
// its controls; every control's index equals its position.
// Threading: none.
class Screen : public Vesk::Persistent {
public:
    Screen(ScreenManager* manager, int index);
    ~Screen() override;
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Persistent: the element "Screen" with "Name", "BackgroundImage" and the controls.
    int xmlLoad(const Vesk::VXmlElement* element, Vesk::ErrorMessageCallback* callback) override;
    void xmlSave(Vesk::VXmlElement* parent) const override;

    // A new control of this screen, not yet added.
    virtual ScreenControl* createControl(SCType type);
    virtual ScreenControl* addControl(SCType type, int notify);
    // A control read from its text form and appended; null (and deleted) when unreadable.
    virtual ScreenControl* addControl(const Vesk::VString& text, int notify, Vesk::ErrorMessageCallback* callback);
    // A copy of the control at index (type and both value sets), appended; null out of range.
    virtual ScreenControl* duplicateControl(int index, int notify);
    // Inserts at position (appends for a negative one or one past the end); count - 1.
    int addControl(ScreenControl* control, int position, int notify);

    ScreenManager* getManager() const { return m_manager; }
    int getID() const { return m_id; }
    int getIndex() const { return m_index; }
    void setIndex(int index) { m_index = index; }
    const Vesk::VString& getName() const { return m_name; }
    const Vesk::VString& getBackgroundImage() const { return m_backgroundImage; }
    void setName(const Vesk::VString& name, int notify);
    void setBackgroundImage(const Vesk::VString& file, int notify);

    int getControlCount() const { return m_controls.getCount(); }
    ScreenControl* getControl(int index) const;
    // By current Name, case-sensitive.
    ScreenControl* getControl(const Vesk::VString& name) const;
    int getControlIndex(const Vesk::VString& name) const;

    // 1, or 0 when not found.
    int removeControl(ScreenControl* control, int notify);
    int removeControl(int index, int notify);
    int moveControl(int from, int to, int notify);
    void clear(int notify);
    void reset(int notify);
    void fireScreenChange();
    void fireScreenNameChange();
    void showScreenOnWindow(const Vesk::VString& windowName);

    // Section "Screen.<index>": "Name", "BackgroundImage" and "Control<n>".
    void SaveToIni(Vesk::VIniFile& ini) const;
    // 0 without the section.
    int LoadFromIni(const Vesk::VIniFile& ini, Vesk::ErrorMessageCallback* callback);
    // Old projects kept regions in their presets; nothing of them is read any more.
    void legacyLoadRegionsFromPreset(TTransList* preset);

    void addListener(ScreenListener* listener);
    void removeListener(ScreenListener* listener);

private:
    void renumber(int from, int to);
    bool managerInUpdate() const;

    ScreenManager* m_manager;
    Vesk::VString m_name;
    int m_id;
    int m_index;
    Vesk::VOwnedList<ScreenControl*> m_controls;
    Vesk::VList<ScreenListener*> m_listeners;
    Vesk::VString m_backgroundImage;
};

// ---- ScreenManager ----

// The screens of a project. Invariants: it owns its screens; every screen's index equals its
// position. Update brackets nest; only the outermost begin and end reach the manager
// listeners, and while one is open the screen and control listeners hear nothing.
// Threading: none.
class ScreenManager : public Vesk::Persistent {
public:
    ScreenManager();
    ~ScreenManager() override;
    ScreenManager(const ScreenManager&) = delete;
    ScreenManager& operator=(const ScreenManager&) = delete;

    // Persistent: loads from the element "Screens" (its "Screen" children); saves that
    // element as a child of parent.
    int xmlLoad(const Vesk::VXmlElement* element, Vesk::ErrorMessageCallback* callback) override;
    void xmlSave(Vesk::VXmlElement* parent) const override;

    int getCount() const { return m_screens.getCount(); }
    Screen* getScreen(int index) const;
    int getScreenIndexByID(int id) const;
    Screen* getScreenByID(int id) const;
    // Case-insensitive.
    int getScreenIndexByName(const Vesk::VString& name) const;
    Screen* getScreenByName(const Vesk::VString& name) const;
    ScreenControl* getScreenControl(int screenIndex, int controlIndex) const;
    ScreenControl* getScreenControl(const Vesk::VString& screenName, const Vesk::VString& controlName) const;

    void beginUpdate();
    void endUpdate();
    int getUpdateDepth() const { return m_updateDepth; }
    int isInUpdate() const { return m_updateDepth > 0 ? 1 : 0; }

    Screen* add();
    int remove(Screen* screen);
    int remove(int index);
    void clear();
    void reset(int notify);
    void hideScreenWindow(const Vesk::VString& windowName);
    // One line "Screen <n>: <name>" per screen, from 1.
    void exportAsText(Vesk::VStringList& list) const;

    void SaveToIni(Vesk::VIniFile& ini) const;
    int LoadFromIni(const Vesk::VIniFile& ini, Vesk::ErrorMessageCallback* callback);
    void legacyLoadRegionsFromProject(TPresetHandler* project);

    void addManagerListener(ScreenManagerListener* listener);
    void removeManagerListener(ScreenManagerListener* listener);
    void addScreenListener(ScreenListener* listener);
    void removeScreenListener(ScreenListener* listener);
    void addControlListener(GlobalScreenControlListener* listener);
    void removeControlListener(GlobalScreenControlListener* listener);
    void addWindowListener(ScreenWindowListener* listener);
    void removeWindowListener(ScreenWindowListener* listener);

    // For the screens and controls: the lists they tell (the caller checks isInUpdate).
    const Vesk::VList<ScreenListener*>& getScreenListeners() const { return m_screenListeners; }
    const Vesk::VList<GlobalScreenControlListener*>& getControlListeners() const { return m_controlListeners; }
    const Vesk::VList<ScreenWindowListener*>& getWindowListeners() const { return m_windowListeners; }

private:
    int m_updateDepth = 0;
    Vesk::VOwnedList<Screen*> m_screens;
    Vesk::VList<ScreenManagerListener*> m_managerListeners;
    Vesk::VList<ScreenListener*> m_screenListeners;
    Vesk::VList<GlobalScreenControlListener*> m_controlListeners;
    Vesk::VList<ScreenWindowListener*> m_windowListeners;
};

}  // namespace Tr
