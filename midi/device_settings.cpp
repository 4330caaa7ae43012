// DeviceManager's files: alias definitions and device configuration in INI sections of the
// settings and project files, and device lists as XML.
#include <memory>

#include "base/vinifile.h"
#include "base/vxml.h"
#include "midi/device_lists.h"

namespace Tr {

using Vesk::VIniFile;
using Vesk::VList;
using Vesk::VString;
using Vesk::VXmlElement;

namespace {

VString indexedKey(const char* prefix, int index) { return VString(prefix) + VString::fromInt(index); }

// The root element of a one-line XML value; null when the text does not parse.
std::unique_ptr<VXmlElement> parseElement(const VString& text) {
    Vesk::XmlDocument document;
    document.setInputText(text);
    return std::unique_ptr<VXmlElement>(document.getDocumentElement(false));
}

}  // namespace

void DeviceManager::saveAliasDefinitionsToIniFile(VIniFile& ini) {
    const VString section = getAliasSectionName();
    int index = 0;
    {
        Change change(this);
        for (int i = 0; i < m_devices.getCount(); ++i) {
            const Device* d = m_devices[i];
            const Device* target = d->getAssignedDevice();
            if (!d->isAlias() || d->isDestroyed() || !target)
                continue;
            ini.setString(section, indexedKey(DM_IDENT_NAME, index), d->m_name);
            ini.setString(section, indexedKey(DM_IDENT_DEVICE, index), target->m_name);
            ++index;
        }
    }
    for (int k = index; ini.hasValue(section, indexedKey(DM_IDENT_NAME, k)); ++k) {
        ini.deleteValue(section, indexedKey(DM_IDENT_NAME, k));
        ini.deleteValue(section, indexedKey(DM_IDENT_DEVICE, k));
    }
}

void DeviceManager::loadAliasDefinitionsFromIniFile(const VIniFile& ini, int replace) {
    const VString section = getAliasSectionName();
    Change change(this);
    if (replace) {
        for (int i = 0; i < m_devices.getCount(); ++i) {
            if (m_devices[i]->isAlias())
                m_devices[i]->deleteThis();
        }
    }
    for (int i = 0; ini.hasValue(section, indexedKey(DM_IDENT_NAME, i)); ++i) {
        const VString name = ini.getString(section, indexedKey(DM_IDENT_NAME, i)).trim();
        if (name.isEmpty())
            continue;
        // A name that no enumeration reported becomes a placeholder in state 4, which is never
        // opened: only a refresh that finds the device makes it openable.
        const VString target = ini.getString(section, indexedKey(DM_IDENT_DEVICE, i)).trim();
        Device* alias = findLocked(name, 0, 1, 1);
        if (!alias)
            alias = createAliasLocked(name, nullptr);
        if (!alias || !alias->isAlias() || alias->isDestroyed())
            continue;
        Change nested(this);
        alias->setAssignedDevice(target);
    }
}

void DeviceManager::saveDeviceConfigToIniFile(VIniFile& ini) {
    const VString section = getConfigSectionName();
    int index = 0;
    {
        Change change(this);
        for (int i = 0; i < m_devices.getCount(); ++i) {
            Device* d = m_devices[i];
            if (!d->hasProperty(Device::PropSaveConfig) || d->isHidden() || d->isDestroyed())
                continue;
            VXmlElement element("Config");
            element.setAttribute(d->isAlias() ? "Alias" : "Device", d->m_name);
            if (!d->saveConfig(element))
                continue;
            ini.setString(section, VString::fromInt(index),
                          element.createDocument(VString(), true, false, "UTF-8"));
            ++index;
        }
    }
    for (int k = index; ini.hasValue(section, VString::fromInt(k)); ++k)
        ini.deleteValue(section, VString::fromInt(k));
}

void DeviceManager::loadDeviceConfigFromIniFile(const VIniFile& ini) {
    const VString section = getConfigSectionName();
    Change change(this);
    const VXmlElement empty("empty");
    for (int i = 0; i < m_devices.getCount(); ++i) {
        Device* d = m_devices[i];
        if (d->isHidden() || d->isDestroyed())
            continue;
        d->setConfigured(0);
        d->loadConfig(empty, 1);
    }
    for (int i = 0; ini.hasValue(section, VString::fromInt(i)); ++i) {
        const VString value = ini.getString(section, VString::fromInt(i));
        if (value.isEmpty())
            continue;
        const std::unique_ptr<VXmlElement> element = parseElement(value);
        if (!element || !element->hasTagName("Config"))
            continue;
        int alias = 0;
        VString name = element->getStringAttribute("Device").trim();
        if (name.isEmpty()) {
            name = element->getStringAttribute("Alias").trim();
            alias = 1;
        }
        // getOrCreate makes a placeholder for a name nobody enumerated; it is never opened.
        if (Device* d = getOrCreate(name, alias, 0))
            d->loadConfig(*element, 1);
    }
}

void DeviceManager::saveDeviceList(const VList<Device*>& list, VXmlElement& parent,
                                   const VString& tag) {
    refreshIfNeverRefreshed();
    if (list.getCount() == 0)
        return;
    VXmlElement* element = new VXmlElement(tag);
    for (int i = 0; i < list.getCount(); ++i) {
        Device* d = list[i];
        if (!d)
            continue;
        element->addStringTag("Device", d->getName(), 1);
        if (Device* real = d->getRealDevice())
            real->setPropertyBitsLocked(Device::PropSaveConfig, 1);
    }
    parent.addChildElement(element);
}

void DeviceManager::loadDeviceList(VList<Device*>& list, const VXmlElement& parent,
                                   const VString& tag) {
    refreshIfNeverRefreshed();
    const VXmlElement* element = parent.getChildByName(tag.c_str());
    if (!element) {
        list.clear();
        return;
    }
    Change change(this);
    for (const VXmlElement* child = element->getChildByName("Device"); child;
         child = child->getNextElementWithTagName("Device")) {
        const VString name = child->getAllSubText().trim();
        Device* d = findLocked(name, 1, 1, 1);
        if (!d)
            d = createAliasLocked(name, nullptr);
        if (d)
            list.add(d);
    }
}

}  // namespace Tr
