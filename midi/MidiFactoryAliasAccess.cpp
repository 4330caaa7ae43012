// The alias-manager side of the factories' automatic aliases (declared in MidiDeviceFactory.h):
// the factory's alias listener and the few alias-manager operations a factory needs.
#include "midi/MidiAlias.h"
#include "midi/MidiDeviceFactory.h"

using Vesk::VString;

namespace Tr {

// Marks every alias that appears with one of the factory's automatic names as automatic, so
// that it is never saved and the front end does not offer to rename or delete it.
// Threading: called on the thread that delivers the alias manager's events.
class MidiDeviceFactory::Impl : public MIDIAliasManager::Listener {
public:
    explicit Impl(MidiDeviceFactory* factory) : m_factory(factory) {}
    ~Impl() override
    {
        if (MIDIAliasManager::isInstanceAllocated())
            MIDIAliasManager::instance()->removeListener(this);
    }

    void onMIDIAliasCreated(MIDIAlias* alias) override
    {
        if (alias && m_factory->isAutoAliasName(alias->getName()))
            alias->setFlagBits(MIDIAlias::automatic);
    }

private:
    MidiDeviceFactory* m_factory;
};

namespace AutoAliasAccess {

void beginUpdate()
{
    MIDIAliasManager::instance()->beginUpdate();
}

void endUpdate()
{
    MIDIAliasManager::instance()->endUpdate();
}

void clearFactoryCreated()
{
    MIDIAliasManager::instance()->clearFlag(MIDIAlias::factoryCreated);
}

int addAutoAlias(const VString& name, const VString& device, int type)
{
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    MIDIAlias* alias = aliases->getAlias(aliases->addAlias(name, device, type, -1));
    if (!alias)
        return 0;
    alias->setFlagBits(MIDIAlias::automatic | MIDIAlias::factoryCreated);
    return 1;
}

void releaseUnclaimedAutoAliases(const MidiDeviceFactory& factory)
{
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    MIDIAliasList all;
    aliases->fillAliasList(all);
    for (int i = 0; i < all.getCount(); ++i) {
        MIDIAlias* alias = all[i];
        if (!factory.isAutoAliasName(alias->getName()) ||
            alias->hasFlag(MIDIAlias::factoryCreated))
            continue;
        alias->setFlagBits(MIDIAlias::automatic);
        aliases->setAliasDevice(alias, VString());
    }
}

MidiDeviceFactory::Impl* attachAliasListener(MidiDeviceFactory* factory,
                                             MidiDeviceFactory::Impl* listener)
{
    if (!listener)
        listener = new MidiDeviceFactory::Impl(factory);
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    MIDIAliasList all;
    aliases->fillAliasList(all);
    for (int i = 0; i < all.getCount(); ++i)
        listener->onMIDIAliasCreated(all[i]);
    aliases->addListener(listener);
    return listener;
}

void detachAliasListener(MidiDeviceFactory::Impl* listener)
{
    if (listener && MIDIAliasManager::isInstanceAllocated())
        MIDIAliasManager::instance()->removeListener(listener);
}

void deleteAliasListener(MidiDeviceFactory::Impl* listener)
{
    delete listener;
}

}  // namespace AutoAliasAccess
}  // namespace Tr
