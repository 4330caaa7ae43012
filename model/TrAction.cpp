// The action base class: delay, owner, destruction listeners, display text and the XML
// flavour of the text form.
#include "model/TrAction.h"

#include <memory>

#include "base/vxml.h"
#include "model/TrUnit.h"
#include "system/exception.h"

using Vesk::VString;
using Vesk::VXmlElement;

namespace Tr {

std::atomic<int> TTransAction::hasFriendlyDisplayText{0};

TTransAction::TTransAction(int incoming) : m_incoming(incoming ? 1 : 0) {}

TTransAction::~TTransAction()
{
    if (m_listeners == nullptr)
        return;
    // Last first; a listener may take itself out during its call, so the list is read again
    // before each call.
    const int count = m_listeners->getCount();
    for (int i = count - 1; i >= 0; --i) {
        if (i < m_listeners->getCount())
            (*m_listeners)[i]->onActionDestroyed(this);
    }
    delete m_listeners;
    m_listeners = nullptr;
}

void TTransAction::assignImpl(TTransAction& other)
{
    TranslatorLoadParams params(GetGlobalErrorHandler());
    const VString text = other.exportToString();
    try {
        importFromString(text, params);
    } catch (const Exception& e) {
        params.error(VString(e.what()));
    }
}

void TTransAction::addedToTranslator() {}

void TTransAction::removedFromTranslator() {}

int TTransAction::xmlLoadImpl(const VXmlElement&, TranslatorLoadParams&)
{
    return 0;
}

int TTransAction::xmlSaveImpl(VXmlElement&)
{
    return 0;
}

int TTransAction::matches(TIncomingActionParams&)
{
    return 0;
}

int TTransAction::execute(_TOutgoingActionParams&)
{
    return 0;
}

void TTransAction::assign(TTransAction& other)
{
    if (&other == this)
        return;
    assignImpl(other);
    m_delayUnit = other.m_delayUnit;
    m_delayValue = other.m_delayValue;
}

void TTransAction::assignCommonParamsTo(TTransAction* target, AssignCommonParamsType mode)
{
    if (target == nullptr || target == this)
        return;
    if (mode == acpIfNoDelay && target->m_delayUnit != duNone)
        return;
    target->m_delayUnit = m_delayUnit;
    target->m_delayValue = m_delayValue;
}

TTransAction* TTransAction::clone()
{
    TTransAction* copy = cloneImpl();
    if (copy) {
        copy->m_delayUnit = m_delayUnit;
        copy->m_delayValue = m_delayValue;
    }
    return copy;
}

VString TTransAction::getDisplayText()
{
    VString text = getDisplayTextImpl();
    if (!m_incoming && getActionType() != ttNone && (m_delayUnit == duSeconds || m_delayUnit == duMillis)) {
        text += ", delay:";
        text += varOrNumberToString(m_delayValue);
        text += m_delayUnit == duSeconds ? " seconds" : " millisec";
    }
    return text;
}

void TTransAction::setOwner(const TTransMsg* translator)
{
    if (translator == m_owner)
        return;
    if (m_owner)
        removedFromTranslator();
    m_owner = const_cast<TTransMsg*>(translator);
    if (m_owner)
        addedToTranslator();
}

TTransList* TTransAction::getOwnerPreset() const
{
    return m_owner ? m_owner->getOwner() : nullptr;
}

TPresetHandler* TTransAction::getOwnerProject() const
{
    TTransList* preset = getOwnerPreset();
    return preset ? preset->getOwner() : nullptr;
}

TTransEngine* TTransAction::getEngine() const
{
    return m_owner ? m_owner->getEngine() : nullptr;
}

VString TTransAction::getLocationString() const
{
    TTransList* preset = getOwnerPreset();
    if (preset == nullptr)
        return VString();
    return VString::format("%s %d.%d", m_incoming ? "IN" : "OUT", preset->getPresetIndex(),
                           m_owner->getTranslatorIndex());
}

VString TTransAction::exportXmlToString(const VString& magic)
{
    VXmlElement element(VString(m_incoming ? "Incoming" : "Outgoing"));
    if (!xmlSaveImpl(element))
        return VString();
    const VString xml = element.createDocument(VString(), true, false, "UTF-8");
    // The action text is one line of the project file, whatever the data holds.
    return magic + xml.replaceAll(VString("\n"), VString("&#10;"));
}

int TTransAction::importXmlFromString(const VString& text, const VString& magic, const VString& actionName,
                                      TranslatorLoadParams& params)
{
    if (magic.isEmpty() || !text.startsWith(magic))
        return 0;
    Vesk::XmlDocument document;
    document.setInputText(text, 4);
    std::unique_ptr<VXmlElement> root(document.getDocumentElement(false));
    if (!root)
        return 0;
    if (!root->getStringAttribute("Action").equalsIgnoreCase(actionName))
        return 0;
    return xmlLoadImpl(*root, params) ? text.length() : 0;
}

// ---- TUnlockedRun ----

// The engine's one road for runs without the structure lock. The editors' test runs of the
// AppleScript and serial-port kinds run the action itself instead: those kinds guard their
// fields with a lock of their own, and a copy of a serial-port action would open its port.

TUnlockedRun::TUnlockedRun(TTransAction& installed) : m_copy(installed.clone())
{
    // The link alone, without setOwner: the copy joins no translator's lists.
    if (m_copy)
        m_copy->m_owner = installed.m_owner;
}

TUnlockedRun::~TUnlockedRun()
{
    if (m_copy == nullptr)
        return;
    // Goes as an action outside any translator: a kind whose destructor leaves its
    // translator's lists must not leave what the copy never joined.
    m_copy->m_owner = nullptr;
    delete m_copy;
}

int TUnlockedRun::execute(_TOutgoingActionParams& params)
{
    return m_copy ? m_copy->execute(params) : 0;
}

void TTransAction::addListener(Listener* listener)
{
    if (m_listeners == nullptr)
        m_listeners = new Vesk::VList<Listener*>();
    if (m_listeners->indexOf(listener) < 0)
        m_listeners->add(listener);
}

void TTransAction::removeListener(Listener* listener)
{
    if (m_listeners)
        m_listeners->remove(listener);
}

}  // namespace Tr
