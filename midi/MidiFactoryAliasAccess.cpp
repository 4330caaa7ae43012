// The alias-manager side of the factories' automatic aliases (declared in MidiDeviceFactory.h).
// The alias manager is not part of the library yet: until it is, there are no aliases to
// create, mark or release, so these calls find nothing to do and an automatic alias cannot be
// made. The alias manager's unit takes over these bodies.
#include "midi/MidiDeviceFactory.h"

namespace Tr {
namespace AutoAliasAccess {

void beginUpdate() {}

void endUpdate() {}

void clearFactoryCreated() {}

int addAutoAlias(const Vesk::VString&, const Vesk::VString&, int)
{
    return 0;
}

void releaseUnclaimedAutoAliases(const MidiDeviceFactory&) {}

MidiDeviceFactory::Impl* attachAliasListener(MidiDeviceFactory*, MidiDeviceFactory::Impl* listener)
{
    return listener;
}

void detachAliasListener(MidiDeviceFactory::Impl*) {}

void deleteAliasListener(MidiDeviceFactory::Impl* listener)
{
    // Only the alias manager's unit makes listeners; without it there is none to delete.
    (void)listener;
}

} // namespace AutoAliasAccess
} // namespace Tr
