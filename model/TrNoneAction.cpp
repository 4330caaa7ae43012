// The none action and the placeholder for unreadable action texts.
#include "model/TrNoneAction.h"

using Vesk::VString;

namespace Tr {

// ---- TTransNoneAction ----

TTransAction* TTransNoneAction::CreateProc(int incoming)
{
    return new TTransNoneAction(incoming);
}

TTransAction* TTransNoneAction::cloneImpl()
{
    return new TTransNoneAction(getDirection());
}

VString TTransNoneAction::getDisplayTextImpl()
{
    return VString(SNoneAction);
}

VString TTransNoneAction::exportToStringImpl()
{
    return VString("None");
}

int TTransNoneAction::importFromStringImpl(const VString& text, TranslatorLoadParams& params)
{
    if (text.startsWith("None"))
        return 4;
    params.error(VString("corrupt none action"));
    return 0;
}

void TTransNoneAction::init() {}

int TTransNoneAction::matches(TIncomingActionParams&)
{
    return 0;
}

int TTransNoneAction::execute(_TOutgoingActionParams&)
{
    return 1;
}

TTransType TTransNoneAction::getActionType()
{
    return ttNone;
}

int TTransNoneAction::getOutgoingContext()
{
    return 0;
}

int TTransNoneAction::getProperties()
{
    return 3;
}

// ---- TTransUnknownAction ----

void TTransUnknownAction::assignImpl(TTransAction& other)
{
    if (auto* unknown = dynamic_cast<TTransUnknownAction*>(&other))
        m_text = unknown->m_text;
}

TTransAction* TTransUnknownAction::cloneImpl()
{
    auto* copy = new TTransUnknownAction(getDirection());
    copy->assign(*this);
    return copy;
}

VString TTransUnknownAction::getDisplayTextImpl()
{
    if (m_text.isEmpty())
        return VString(SEmptyAction);
    return VString::format(SFUnknownAction, m_text.c_str());
}

VString TTransUnknownAction::exportToStringImpl()
{
    return m_text;
}

int TTransUnknownAction::importFromStringImpl(const VString& text, TranslatorLoadParams&)
{
    m_text = text;
    return text.length();
}

void TTransUnknownAction::init() {}

int TTransUnknownAction::matches(TIncomingActionParams&)
{
    return 0;
}

int TTransUnknownAction::execute(_TOutgoingActionParams&)
{
    return 0;
}

TTransType TTransUnknownAction::getActionType()
{
    return ttUnknown;
}

int TTransUnknownAction::getOutgoingContext()
{
    return 2;
}

int TTransUnknownAction::getProperties()
{
    return 3;
}

}  // namespace Tr
