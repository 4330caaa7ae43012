#include "system/masterlink.h"

#include <cstdio>

namespace Tr {

namespace {

// Made on first use and never freed: lower layers may report while static objects go.
Vesk::VSnapshot<MasterLink*>& linkSnapshot()
{
    static auto* link = new Vesk::VSnapshot<MasterLink*>();
    return *link;
}

using Listeners = Vesk::VSnapshotList<MasterLinkListener*>;

Listeners& listeners()
{
    static auto* list = new Listeners();
    return *list;
}

} // namespace

MasterLink::~MasterLink() = default;

MasterLinkListener::~MasterLinkListener() = default;

void MasterLinkListener::onProjectStarted(const Vesk::VString&) {}

namespace MasterAccess {

void attach(MasterLink* link)
{
    Vesk::VSnapshot<MasterLink*>& current = linkSnapshot();
    current.publish(new MasterLink*(link));
    // The previous link may be about to go: calls already in it finish first.
    current.waitForReaders();
}

void detach(MasterLink* link)
{
    if (!link)
        return;
    Vesk::VSnapshot<MasterLink*>& current = linkSnapshot();
    const bool removed = current.edit([link](MasterLink*& registered) {
        if (registered != link)
            return false;
        registered = nullptr;
        return true;
    });
    if (removed)
        current.waitForReaders();
}

Use::Use() : m_reader(linkSnapshot()) {}

void showMessage(const Vesk::VString& text, TImportance importance)
{
    Use link;
    if (link)
        link->ShowMessage(text, importance);
    else
        writeToStandardOutput(text, importance);
}

void writeToStandardOutput(const Vesk::VString& text, TImportance importance)
{
    std::printf("%s%s\n", importance >= 2 ? "ERROR: " : "", text.c_str());
    std::fflush(stdout);
}

void announceProjectStarted(const Vesk::VString& projectName)
{
    Listeners& list = listeners();
    Listeners::Reader walk(list);
    for (int i = walk->getCount() - 1; i >= 0; --i) {
        MasterLinkListener* listener = (*walk)[i];
        // Removed by an earlier listener of this walk: not called any more.
        if (walk.isStale() && !list.contains(listener))
            continue;
        listener->onProjectStarted(projectName);
    }
}

void addListener(MasterLinkListener* listener)
{
    if (listener)
        listeners().addIfMissing(listener);
}

void removeListener(MasterLinkListener* listener)
{
    if (listener && listeners().remove(listener))
        listeners().waitForReaders();
}

} // namespace MasterAccess

} // namespace Tr
