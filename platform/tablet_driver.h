// Stand-in for the graphics-tablet vendor's driver interface (contexts, control counts, routing
// tables, attributes, and the control-data notification of express keys, touch rings and touch
// strips). The tablet controls controller is its only user. No real tablet is reached: tests
// describe tablets, their controls, functions and pens through the test surface, post control
// events, and read what the controller wrote into the driver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qxplatform {

// The driver's four-character codes.
constexpr uint32_t tabletFourCC(const char (&code)[5])
{
    return static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// Control types.
constexpr int TabletControlTouchRing = 0;
constexpr int TabletControlTouchStrip = 1;
constexpr int TabletControlExpressKeys = 2;

// What a routing table addresses. A table of kind None addresses nothing: reads give no data
// and writes fail.
struct TabletRoutingTable {
    enum Kind { None, Context, Tablet, Function, Transducer };
    Kind kind = None;
    unsigned context = 0;
    int tablet = 0;
    int control = 0;
    int controlType = 0;
    int function = 0;
    int transducer = 0;

    bool operator==(const TabletRoutingTable& o) const
    {
        return kind == o.kind && context == o.context && tablet == o.tablet && control == o.control &&
               controlType == o.controlType && function == o.function && transducer == o.transducer;
    }
};

// One control-data notification: the user info the driver sends.
struct TabletControlData {
    int controlType = 0;
    int tabletNumber = 0;
    int controlNumber = 0;
    unsigned controlValue = 0;
    int functionNumber = 0;
};

// Value encodings: 'bool' one byte, 'magn' a 32-bit unsigned number in host order, 'utf8' the
// text's bytes, 'WDtA' raw data.
using TabletBytes = std::vector<unsigned char>;
TabletBytes tabletBoolBytes(bool value);
TabletBytes tabletMagnitudeBytes(uint32_t value);
// 0 unless the bytes hold a whole value of that kind.
bool tabletBytesAsBool(const TabletBytes& bytes);
uint32_t tabletBytesAsMagnitude(const TabletBytes& bytes);

// ---- The driver's class methods ----
// A new context for the tablet (number from 1), 0 when the tablet is unknown.
unsigned tabletDriverCreateContext(int tablet, uint32_t contextType);
void tabletDriverDestroyContext(unsigned context);
// Number of controls of the type on the context's tablet; 0 for an unknown context.
int tabletDriverControlCount(unsigned context, int controlType);
int tabletDriverFunctionCount(int control, unsigned context, int controlType);
int tabletDriverTransducerCount(int tablet);
TabletRoutingTable tabletRoutingTableForContext(unsigned context);
TabletRoutingTable tabletRoutingTableForTablet(int tablet);
// The control itself: the same table as its function 0 (which holds its value range).
TabletRoutingTable tabletRoutingTableForControl(unsigned context, int control, int controlType);
TabletRoutingTable tabletRoutingTableForFunction(unsigned context, int control, int controlType, int function);
TabletRoutingTable tabletRoutingTableForTransducer(int tablet, int transducer);
// The attribute's bytes; empty when the table addresses nothing or the attribute is unset.
TabletBytes tabletDriverData(uint32_t attribute, uint32_t type, const TabletRoutingTable& table);
TabletBytes tabletDriverFunctionData(uint32_t attribute, uint32_t type, int function, int control, unsigned context,
                                     int controlType);
// True when the driver took the bytes.
bool tabletDriverSetBytes(const TabletBytes& bytes, uint32_t type, uint32_t attribute, const TabletRoutingTable& table);

// ---- Control-data notification ----
// Delivered at once on the thread that posts it, to every observer registered at that moment.
using TabletControlDataCallback = void (*)(void* observer, const TabletControlData& data);
void tabletDriverObserveControlData(void* observer, TabletControlDataCallback callback);
void tabletDriverUnobserveControlData(void* observer);

// ---- Test surface ----
// Forgets every tablet, context, attribute, write, refusal and observer.
void tabletDriverReset();
// A tablet with the given numbers of touch rings, touch strips and express keys.
void tabletDriverAddTablet(int tablet, int rings, int strips, int keys);
void tabletDriverSetFunctionCount(int tablet, int controlType, int control, int count);
// Attributes of a tablet's control or function, independent of the context through which
// they are reached (function 0: the control).
void tabletDriverSetFunctionAttribute(int tablet, int controlType, int control, int function, uint32_t attribute,
                                      const TabletBytes& bytes);
TabletBytes tabletDriverFunctionAttribute(int tablet, int controlType, int control, int function, uint32_t attribute);
// A pen (transducer) of the tablet with its serial number ('tSSN') and name ('pnam').
void tabletDriverAddPen(int tablet, uint32_t serial, const std::string& name);
// Writes of this attribute to that control's function are refused from now on.
void tabletDriverRefuseWrite(int tablet, int controlType, int control, int function, uint32_t attribute);
struct TabletWrite {
    TabletRoutingTable table;
    uint32_t type;
    uint32_t attribute;
    TabletBytes bytes;
    bool accepted;
};
// Every tabletDriverSetBytes call, in order.
std::vector<TabletWrite> tabletDriverWrites();
int tabletDriverLiveContexts();
int tabletDriverObserverCount();
// Posts a control-data notification.
void tabletDriverPostControlData(const TabletControlData& data);

}  // namespace qxplatform
