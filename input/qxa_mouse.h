// The mouse action (TTransMouseAction, type "Mouse", magics "Mse1", "Mse2", "Mse3"): an
// outgoing action that moves the pointer, clicks, presses or releases a button or turns the
// vertical or horizontal wheel. This unit holds its data, its three text forms, its XML element,
// its display text and its registration; qxa_mouse_osx.cpp turns it into posted mouse events.
#pragma once

#include "base/vstring.h"
#include "model/TrAction.h"
#include "model/TrParams.h"
#include "model/TrVariables.h"
#include "system/vmonitors.h"

namespace Tr {

// What a mouse action does.
enum TTransMouseActionType : int {
    mtMovement = 0,    // move by X, Y from where the pointer is
    mtPosition = 1,    // move to X, Y on the point of reference
    mtClick = 2,       // press and release a button, optionally at X, Y
    mtButtonDown = 3,  // press a button, optionally at X, Y
    mtButtonUp = 4,    // release a button, optionally at X, Y
    mtWheel = 5,       // vertical wheel, positive forward
    mtWheel2 = 6,      // horizontal wheel, positive right
};

// "corrupt mouse event", reported when a text form cannot be read.
extern const Vesk::VString SCorruptMouseEvent;

// The action kind "Mouse" (type 3), outgoing only. Button indexes are ordered as the platform
// orders them (0 left, 1 right, 2 middle, 3 and up further buttons). An X or Y that is not
// given is the invalid TVarOrNumber; a click or button action uses a position only when both
// are valid. The target window is only stored, copied to the XML form and shown.
// Threading: the data changes only under the project's structure lock held for writing (or
// before the action is in a project); execute and the display texts only read it, possibly on
// several event threads at once. The state that execution shares between all mouse actions
// (event source, click history, message flag) has its own lock in qxa_mouse_osx.cpp.
class TTransMouseAction : public TTransAction {
public:
    // Movement, primary display, X and Y the number 0, button 0, wheel delta 0, no target.
    explicit TTransMouseAction(int incoming);
    ~TTransMouseAction() override;
    static TTransAction* CreateProc(int incoming);

    // ---- TTransAction ----
    // Copies everything of another mouse action but the target window.
    void assignImpl(TTransAction& other) override;
    TTransAction* cloneImpl() override;
    Vesk::VString getDisplayTextImpl() override;
    // "Mse1" when the short form holds the action, else "Mse2", else "Mse3" (XML).
    Vesk::VString exportToStringImpl() override;
    // Any of the three forms; the characters consumed, or 0 after reporting "corrupt mouse
    // event" (the fields then are reset, the type possibly already read).
    int importFromStringImpl(const Vesk::VString& text, TranslatorLoadParams& params) override;
    int xmlLoadImpl(const Vesk::VXmlElement& element, TranslatorLoadParams& params) override;
    int xmlSaveImpl(Vesk::VXmlElement& element) override;
    void init() override;
    // Posts the action's mouse events (qxa_mouse_osx.cpp); 1 when posted (or a wheel action
    // had nothing to do), else 0.
    int execute(_TOutgoingActionParams& params) override;
    TTransType getActionType() override { return ttMouse; }
    int getOutgoingContext() override { return 1; }
    int getProperties() override { return 2; }

    // ---- Editing ----
    void initMovement(const TVarOrNumber& dx, const TVarOrNumber& dy);
    void initPosition(Vesk::VMonitors::PointOfReference pointOfReference, const TVarOrNumber& x,
                      const TVarOrNumber& y);
    void initClick(int button, Vesk::VMonitors::PointOfReference pointOfReference, const TVarOrNumber& x,
                   const TVarOrNumber& y);
    void initButton(int button, int down, const TVarOrNumber& x, const TVarOrNumber& y);
    void initWheel(const TVarOrNumber& delta, int horizontal);
    // Sets the six fields as given, without validation (the editor's create call).
    void initAll(int type, Vesk::VMonitors::PointOfReference pointOfReference, const TVarOrNumber& x,
                 const TVarOrNumber& y, int button, const TVarOrNumber& wheelDelta);
    // Movement, X and Y invalid, button 0, wheel delta 0; point of reference and target kept.
    void clear();

    int getMouseActionType() const { return m_type; }
    Vesk::VMonitors::PointOfReference getPointOfReference() const { return m_pointOfReference; }
    TVarOrNumber getX() const { return m_x; }
    TVarOrNumber getY() const { return m_y; }
    int getButtonIndex() const { return m_button; }
    TVarOrNumber getWheelDelta() const { return m_wheelDelta; }
    const Vesk::VString& getWindowsTargetWindow() const { return m_targetWindow; }
    void setWindowsTargetWindow(const Vesk::VString& text) { m_targetWindow = text; }

    // X and Y are both valid.
    bool isUsingPosition() const { return m_x.isValid() && m_y.isValid(); }
    // A target window is named and the action is outgoing.
    bool isInjected() const { return m_targetWindow.isNotEmpty() && !isIncoming(); }
    // The tests that choose the text form.
    bool requiresVersion2() const;
    bool requiresVersion3() const;

    // The display text; with runtime parameters variables show their current values.
    Vesk::VString getDisplayText(const _TOutgoingActionParams* params) const;
    using TTransAction::getDisplayText;

private:
    // The reset of every reading: clear(), the target window and point of reference kept.
    void resetFields();

    int m_type = mtMovement;
    Vesk::VMonitors::PointOfReference m_pointOfReference = 0;
    TVarOrNumber m_x;
    TVarOrNumber m_y;
    int m_button = 0;
    TVarOrNumber m_wheelDelta;
    Vesk::VString m_targetWindow;
    // Set while reading XML when the type keyword was refused (an error already reported).
    bool m_typeRefused = false;
};

// The keyword of a type ("Movement" ... "Wheel2"), empty outside 0 to 6.
Vesk::VString getMouseActionXmlType(int type);
// The type of a keyword, ASCII case ignored; false for any other text.
bool getMouseActionTypeFromXml(const Vesk::VString& text, int& type);
// "Desktop" for -1, the value + 1 in decimal for a positive value, else empty.
Vesk::VString getMousePointOfReferenceXmlType(Vesk::VMonitors::PointOfReference pointOfReference);
// -1 for "Desktop" (any case), n - 1 for a decimal n from 1 to 8, else 0.
Vesk::VMonitors::PointOfReference getMousePointOfReferenceFromXml(const Vesk::VString& text);
// The button's name in display texts: "Left", "Right", "Middle", then "4.", "5.", ...
Vesk::VString TTransMouseAction_Execute_ButtonToStr(int button);
// The direction text of a value: variableFormat with the variable's name (a variable without
// runtime parameters), positiveFormat or negativeFormat with the value, or zeroText. A value
// that is not given counts as 0.
Vesk::VString TTransMouseAction_vonText(const TVarOrNumber& value, const char* variableFormat,
                                        const char* positiveFormat, const char* negativeFormat,
                                        const char* zeroText, const _TOutgoingActionParams* params);
// With runtime parameters the current value; without them the number, or false for a variable.
// A value that is not given gives 0.
bool TTransMouseAction_getNumberedValue(const TVarOrNumber& value, const _TOutgoingActionParams* params,
                                        int& out);

// ---- Mouse synthesis (qxa_mouse_osx.cpp) ----

// The platform's press and release event types of a button index.
int TTransMouseAction_getMouseButtonDownEventType(int button);
int TTransMouseAction_getMouseButtonUpEventType(int button);
// The process-wide event source every mouse and wheel event is made with, created on the first
// call and kept until the process ends; 0 when it cannot be made (asked again next time).
int TTransMouseAction_getEventSource();
// The whole lines a wheel delta turns: the sign of delta times the ceiling of |delta| / 30.
int TTransMouseAction_getWheelLines(int delta);

// Registers "Mse1", "Mse2" and "Mse3" with the action registry; run by the unit's static
// initialiser.
void RegisterMouseActionKind();

// --- Test surface ---------------------------------------------------------------------------
// The click history's clock: getMilliTime unless replaced (null: getMilliTime again).
void TTransMouseAction_setClockForTesting(unsigned int (*clock)());
// Forgets the click history and whether the accessibility message was shown.
void TTransMouseAction_resetSynthesisForTesting();

}  // namespace Tr
