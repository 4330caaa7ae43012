// Stand-in for the system's menu bar items and popovers (NSStatusBar, NSStatusItem and
// NSPopover on macOS): an item has an image, a tool tip, a menu and a target for clicks; a
// popover shows a title and a text under an item. Linux has no such menu bar for a library:
// nothing is drawn, the items and popovers are recorded, and tests click, open menus and click
// balloon texts as a user would.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qxplatform {

class NativeMenu;

struct UiRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const UiRect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

// Hears an item's click and double click.
class StatusItemTarget {
public:
    virtual ~StatusItemTarget() = default;
    virtual void onStatusItemClick() = 0;
    virtual void onStatusItemDoubleClick() = 0;
};

// Threading: the platform changes items on the main thread, except the tool tip, which the
// library sets from any thread; every field is kept under the item's lock.
class StatusItem {
public:
    void setImageName(const std::string& name);
    std::string imageName() const;
    void setToolTip(const std::string& tip);
    std::string toolTip() const;
    // Not owned.
    void setMenu(NativeMenu* menu);
    NativeMenu* menu() const;
    void setHighlightMode(bool on);
    bool highlightMode() const;
    void setTarget(StatusItemTarget* target);
    StatusItemTarget* target() const;

private:
    mutable std::mutex m_mutex;
    std::string m_imageName;
    std::string m_toolTip;
    NativeMenu* m_menu = nullptr;
    bool m_highlight = false;
    StatusItemTarget* m_target = nullptr;
};

// Main thread. A new item of variable length in the system's menu bar; the bar owns it until
// it is removed.
StatusItem* statusBarAddItem();
// Main thread. Removes and deletes the item.
void statusBarRemoveItem(StatusItem* item);

// A small window under a menu bar item (the balloon): a title, a text, their frames and the
// content size. Clicking a text field calls the click handler.
// Threading: main thread; the record tests read is kept under the popover's lock.
struct PopoverContent {
    std::string title;
    std::string text;
    UiRect titleFrame;
    UiRect textFrame;
    double width = 0, height = 0;
};
class Popover {
public:
    Popover();
    ~Popover();
    void setClickHandler(std::function<void()> handler);
    void setContent(const PopoverContent& content);
    // Shows the popover under the rectangle of the item's window, at the preferred edge.
    void showRelativeTo(const UiRect& rect, StatusItem* item, int preferredEdge);
    void close();
};

// Height in points of the text laid out at the width in the text fields' font, with no line
// padding. The stand-in's font: every character 7 points wide, lines 16 points high, lines
// broken at line feeds and where the width is full.
double measureTextHeight(const std::string& text, double width);

// --- Test surface -----------------------------------------------------------------------
// The items in the bar now, and how many were ever added.
std::vector<StatusItem*> statusBarItemsForTesting();
int statusBarItemsAddedForTesting();
struct PopoverRecord {
    bool shown = false;
    PopoverContent content;
    UiRect anchor;
    StatusItem* item = nullptr;
    int preferredEdge = 0;
    int timesShown = 0;
};
// The popovers that exist now, in the order made.
std::vector<PopoverRecord> popoversForTesting();
// Clicks the text of the first shown popover on the main thread as a user would; false when
// none is shown.
bool clickShownPopoverForTesting();
// Clicks, double clicks or opens the menu of the item on the main thread, as a user would.
void clickStatusItemForTesting(StatusItem* item, bool doubleClick);
void openStatusItemMenuForTesting(StatusItem* item);

}  // namespace qxplatform
