#include "platform/status_bar.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/main_thread.h"
#include "platform/native_menus.h"

namespace qxplatform {

void StatusItem::setImageName(const std::string& name) { std::lock_guard<std::mutex> h(m_mutex); m_imageName = name; }
std::string StatusItem::imageName() const { std::lock_guard<std::mutex> h(m_mutex); return m_imageName; }
void StatusItem::setToolTip(const std::string& tip) { std::lock_guard<std::mutex> h(m_mutex); m_toolTip = tip; }
std::string StatusItem::toolTip() const { std::lock_guard<std::mutex> h(m_mutex); return m_toolTip; }
void StatusItem::setMenu(NativeMenu* menu) { std::lock_guard<std::mutex> h(m_mutex); m_menu = menu; }
NativeMenu* StatusItem::menu() const { std::lock_guard<std::mutex> h(m_mutex); return m_menu; }
void StatusItem::setHighlightMode(bool on) { std::lock_guard<std::mutex> h(m_mutex); m_highlight = on; }
bool StatusItem::highlightMode() const { std::lock_guard<std::mutex> h(m_mutex); return m_highlight; }
void StatusItem::setTarget(StatusItemTarget* target) { std::lock_guard<std::mutex> h(m_mutex); m_target = target; }
StatusItemTarget* StatusItem::target() const { std::lock_guard<std::mutex> h(m_mutex); return m_target; }

namespace {

struct PopoverState {
    PopoverRecord record;
    std::function<void()> clickHandler;
    long order = 0;
};

struct BarState {
    std::mutex mutex;
    std::vector<StatusItem*> items;
    int added = 0;
    std::map<const Popover*, PopoverState> popovers;
    long nextOrder = 0;
};

BarState& bar()
{
    static BarState* state = new BarState;
    return *state;
}

}  // namespace

StatusItem* statusBarAddItem()
{
    auto* item = new StatusItem;
    std::lock_guard<std::mutex> hold(bar().mutex);
    bar().items.push_back(item);
    ++bar().added;
    return item;
}

void statusBarRemoveItem(StatusItem* item)
{
    {
        std::lock_guard<std::mutex> hold(bar().mutex);
        auto& items = bar().items;
        items.erase(std::remove(items.begin(), items.end(), item), items.end());
    }
    delete item;
}

Popover::Popover()
{
    std::lock_guard<std::mutex> hold(bar().mutex);
    bar().popovers[this].order = bar().nextOrder++;
}

Popover::~Popover()
{
    std::lock_guard<std::mutex> hold(bar().mutex);
    bar().popovers.erase(this);
}

void Popover::setClickHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> hold(bar().mutex);
    bar().popovers[this].clickHandler = std::move(handler);
}

void Popover::setContent(const PopoverContent& content)
{
    std::lock_guard<std::mutex> hold(bar().mutex);
    bar().popovers[this].record.content = content;
}

void Popover::showRelativeTo(const UiRect& rect, StatusItem* item, int preferredEdge)
{
    std::lock_guard<std::mutex> hold(bar().mutex);
    PopoverRecord& r = bar().popovers[this].record;
    r.shown = true;
    r.anchor = rect;
    r.item = item;
    r.preferredEdge = preferredEdge;
    ++r.timesShown;
}

void Popover::close()
{
    std::lock_guard<std::mutex> hold(bar().mutex);
    bar().popovers[this].record.shown = false;
}

double measureTextHeight(const std::string& text, double width)
{
    const double charWidth = 7, lineHeight = 16;
    const size_t perLine = std::max<size_t>(1, static_cast<size_t>(width / charWidth));
    if (text.empty())
        return 0;
    size_t lines = 0, start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        const size_t length = (end == std::string::npos ? text.size() : end) - start;
        lines += length == 0 ? 1 : (length + perLine - 1) / perLine;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return static_cast<double>(lines) * lineHeight;
}

std::vector<StatusItem*> statusBarItemsForTesting()
{
    std::lock_guard<std::mutex> hold(bar().mutex);
    return bar().items;
}

int statusBarItemsAddedForTesting()
{
    std::lock_guard<std::mutex> hold(bar().mutex);
    return bar().added;
}

std::vector<PopoverRecord> popoversForTesting()
{
    std::lock_guard<std::mutex> hold(bar().mutex);
    std::vector<std::pair<long, PopoverRecord>> ordered;
    for (const auto& entry : bar().popovers)
        ordered.emplace_back(entry.second.order, entry.second.record);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PopoverRecord> out;
    for (const auto& entry : ordered)
        out.push_back(entry.second);
    return out;
}

bool clickShownPopoverForTesting()
{
    bool clicked = false;
    runOnMainThread([&] {
        std::function<void()> handler;
        {
            std::lock_guard<std::mutex> hold(bar().mutex);
            for (const auto& entry : bar().popovers) {
                if (entry.second.record.shown && entry.second.clickHandler) {
                    handler = entry.second.clickHandler;
                    break;
                }
            }
        }
        if (handler) {
            handler();
            clicked = true;
        }
    }, true);
    return clicked;
}

void clickStatusItemForTesting(StatusItem* item, bool doubleClick)
{
    runOnMainThread([&] {
        if (StatusItemTarget* target = item->target()) {
            if (doubleClick)
                target->onStatusItemDoubleClick();
            else
                target->onStatusItemClick();
        }
    }, true);
}

void openStatusItemMenuForTesting(StatusItem* item)
{
    runOnMainThread([&] {
        if (NativeMenu* menu = item->menu())
            menu->openForTesting();
    }, true);
}

}  // namespace qxplatform
