// DeviceRouter: routes between the devices of one manager, with their XML and INI forms. No
// device type creates a router today; the routes are kept and stored, never followed.
#include <memory>

#include "base/vinifile.h"
#include "base/vxml.h"
#include "midi/device_lists.h"
#include "system/errormessages.h"

namespace Tr {

using Vesk::VIniFile;
using Vesk::VString;
using Vesk::VXmlElement;

bool DeviceRouter::Route::isValid() const {
    return from && to && !from->isDestroyed() && !to->isDestroyed();
}

bool DeviceRouter::Route::operator==(const Route& other) const {
    return from == other.from && fromDirection == other.fromDirection && to == other.to &&
           toDirection == other.toDirection;
}

bool DeviceRouter::Route::operator<(const Route& other) const {
    const int byFrom = from ? from->compare(other.from) : (other.from ? 1 : 0);
    if (byFrom != 0)
        return byFrom < 0;
    const int byTo = to ? to->compare(other.to) : (other.to ? 1 : 0);
    return byTo < 0;
}

bool DeviceRouter::Route::operator>(const Route& other) const { return other < *this; }

DeviceRouter::DeviceRouter(DeviceManager* owner) : m_owner(owner) {}

DeviceRouter::~DeviceRouter() = default;

VString DeviceRouter::direction2string(Direction direction) {
    return VString(direction == In ? "in" : "out");
}

// Inside an update the change is only recorded. Should the update end between the look at the
// depth and the record, its closing call may have found nothing to announce: announce here then.
// The exchange lets only one of the two announce.
void DeviceRouter::changed() {
    if (m_updateDepth.load() > 0) {
        m_changed.store(1);
        if (m_updateDepth.load() > 0 || !m_changed.exchange(0))
            return;
    }
    Vesk::VSnapshotList<Listener*>::Reader listeners(m_listeners);
    for (int i = 0; i < listeners->getCount(); ++i)
        (*listeners)[i]->onDeviceRoutesChanged(this);
}

void DeviceRouter::beginUpdate() { m_updateDepth.fetch_add(1); }

void DeviceRouter::endUpdate() {
    if (m_updateDepth.fetch_sub(1) != 1)
        return;
    if (m_changed.exchange(0))
        changed();
}

void DeviceRouter::addListener(Listener* listener) {
    if (listener)
        m_listeners.addIfMissing(listener);
}

void DeviceRouter::removeListener(Listener* listener) {
    if (m_listeners.remove(listener))
        m_listeners.waitForReaders();
}

bool DeviceRouter::add(const Route& route) {
    if (!route.isValid())
        return false;
    {
        Vesk::VLockHolder hold(m_lock);
        for (int i = 0; i < m_routes.getCount(); ++i) {
            if (m_routes[i].isValid() && m_routes[i] == route)
                return false;
        }
        Route stored = route;
        stored.router = this;
        m_routes.add(stored);
    }
    changed();
    return true;
}

bool DeviceRouter::removeRoute(const Route& route) {
    {
        Vesk::VLockHolder hold(m_lock);
        if (!m_routes.remove(route))
            return false;
    }
    changed();
    return true;
}

bool DeviceRouter::removeRoute(int index) {
    {
        Vesk::VLockHolder hold(m_lock);
        if (!m_routes.remove(index, 1))
            return false;
    }
    changed();
    return true;
}

void DeviceRouter::clear() {
    {
        Vesk::VLockHolder hold(m_lock);
        if (!m_routes.clear())
            return;
    }
    changed();
}

int DeviceRouter::getCount() const {
    Vesk::VLockHolder hold(m_lock);
    return m_routes.getCount();
}

DeviceRouter::Route DeviceRouter::getRoute(int index) const {
    Vesk::VLockHolder hold(m_lock);
    if (index < 0 || index >= m_routes.getCount())
        return Route();
    return m_routes[index];
}

VXmlElement* DeviceRouter::routeToXml(const Route& route) const {
    VXmlElement* element = new VXmlElement(VString("Route"));
    VXmlElement* from = new VXmlElement(VString("From"));
    from->setAttribute("Type", direction2string(route.fromDirection));
    from->setAttribute("Name", route.from ? route.from->getName() : VString());
    element->addChildElement(from);
    VXmlElement* to = new VXmlElement(VString("To"));
    to->setAttribute("Type", direction2string(route.toDirection));
    to->setAttribute("Name", route.to ? route.to->getName() : VString());
    element->addChildElement(to);
    return element;
}

DeviceRouter::Route DeviceRouter::routeFromXml(const VXmlElement& element,
                                               Vesk::ErrorMessageCallback* errors) {
    Route route;
    struct End {
        const char* tag;
        const char* warning;
        Device** device;
        Direction* direction;
    } ends[] = {{"From", "Corrupt Route definition ('from')", &route.from, &route.fromDirection},
                {"To", "Corrupt Route definition ('to')", &route.to, &route.toDirection}};
    for (const End& end : ends) {
        const VXmlElement* child = element.getChildByName(end.tag);
        const VString type = child ? child->getStringAttribute("Type") : VString();
        const VString name = child ? child->getStringAttribute("Name").trim() : VString();
        Device* device = nullptr;
        if (child && (type.equalsIgnoreCase("in") || type.equalsIgnoreCase("out")) && name.isNotEmpty()) {
            device = m_owner->getDevice(name, 1, 1, 1);
            if (!device)
                device = m_owner->getOrCreateAlias(name);
        }
        if (!device) {
            if (errors)
                errors->warning(VString(end.warning));
            return Route();
        }
        *end.device = device;
        *end.direction = type.equalsIgnoreCase("in") ? In : Out;
    }
    if (!route.isValid()) {
        if (errors)
            errors->error(VString("invalid route definition."));
        return Route();
    }
    route.router = this;
    return route;
}

void DeviceRouter::saveToXml(VXmlElement& parent) const {
    VXmlElement* routes = new VXmlElement(VString("Routes"));
    {
        Vesk::VLockHolder hold(m_lock);
        for (int i = 0; i < m_routes.getCount(); ++i) {
            if (m_routes[i].isValid())
                routes->addChildElement(routeToXml(m_routes[i]));
        }
    }
    parent.addChildElement(routes);
}

void DeviceRouter::loadFromXml(const VXmlElement& parent, Vesk::ErrorMessageCallback* errors) {
    const VXmlElement* routes = parent.hasTagName("Routes") ? &parent : parent.getChildByName("Routes");
    if (!routes)
        return;
    beginUpdate();
    for (const VXmlElement* child = routes->getChildByName("Route"); child;
         child = child->getNextElementWithTagName("Route")) {
        const Route route = routeFromXml(*child, errors);
        if (route.isValid())
            add(route);
    }
    endUpdate();
}

void DeviceRouter::saveToIniFile(VIniFile& ini) const {
    const VString section = VString::format("%s Router", m_owner->getName().c_str());
    int index = 0;
    {
        Vesk::VLockHolder hold(m_lock);
        for (int i = 0; i < m_routes.getCount(); ++i) {
            if (!m_routes[i].isValid())
                continue;
            std::unique_ptr<VXmlElement> element(routeToXml(m_routes[i]));
            ini.setString(section, "Route" + VString::fromInt(index++),
                          element->createDocument(VString(), true, false, "UTF-8"));
        }
    }
    for (int k = index; ini.hasValue(section, "Route" + VString::fromInt(k)); ++k)
        ini.deleteValue(section, "Route" + VString::fromInt(k));
}

void DeviceRouter::loadFromIniFile(const VIniFile& ini, Vesk::ErrorMessageCallback* errors) {
    const VString section = VString::format("%s Router", m_owner->getName().c_str());
    beginUpdate();
    for (int i = 0; ini.hasValue(section, "Route" + VString::fromInt(i)); ++i) {
        Vesk::XmlDocument document;
        document.setInputText(ini.getString(section, "Route" + VString::fromInt(i)));
        std::unique_ptr<VXmlElement> element(document.getDocumentElement(false));
        if (!element || !element->hasTagName("Route"))
            continue;
        const Route route = routeFromXml(*element, errors);
        if (route.isValid())
            add(route);
    }
    endUpdate();
}

}  // namespace Tr
