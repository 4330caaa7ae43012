#include "frontend/trayicon.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "frontend/vmenu.h"
#include "platform/image_data.h"
#include "platform/main_thread.h"
#include "platform/native_menus.h"
#include "platform/status_bar.h"
#include "system/Utils.h"
#include "system/debugout.h"
#include "system/vtimer.h"

using Vesk::VString;

namespace Tr {

namespace {

std::atomic<int> g_trayIconCounter{0};

std::string trayStd(const VString& text)
{
    return std::string(text.c_str(), static_cast<size_t>(text.length()));
}

}  // namespace

// The platform side of the tray icon. Fields marked "main thread" are touched only there.
class TrayIcon::Impl : public qxplatform::NativeMenuDelegate,
                       public qxplatform::StatusItemTarget,
                       public Vesk::VTimer::Listener {
public:
    explicit Impl(TrayIcon* owner)
        : m_owner(owner),
          m_asyncTimer(this, BalloonGatherMs, 0, "BalloonAsyncTimer", 0),
          m_hideTimer(this, BalloonHideMs, 0, "BalloonHideTimer", 0)
    {
    }

    ~Impl() override
    {
        // Timers first: a callback running now may still hop to the main thread.
        m_asyncTimer.stop(1);
        m_hideTimer.stop(1);
        qxplatform::runOnMainThread([this] {
            displayBalloonImpl(0);
            setTrayIconVisibleInMainThread(0);
        }, true);
        std::lock_guard<std::mutex> hold(m_itemLock);
        m_menu.reset();
    }

    // ---- Menu bar item ----
    void setTrayIconVisibleInMainThread(int visible)
    {
        if (visible) {
            std::lock_guard<std::mutex> hold(m_itemLock);
            if (m_statusItem.load())
                return;
            qxplatform::StatusItem* item = qxplatform::statusBarAddItem();
            item->setHighlightMode(true);
            item->setTarget(this);
            if (!m_image.empty())
                item->setImageName(m_image);
            if (m_trayTip.isNotEmpty())
                item->setToolTip(trayStd(m_trayTip));
            if (m_menu)
                item->setMenu(m_menu.get());
            m_statusItem.store(item);
            return;
        }
        qxplatform::StatusItem* item = nullptr;
        {
            std::lock_guard<std::mutex> hold(m_itemLock);
            item = m_statusItem.exchange(nullptr);
        }
        if (!item)
            return;
        qxplatform::statusBarRemoveItem(item);
        displayBalloonImpl(0);
    }

    void setIcon(const VString& name)
    {
        if (name == iconName())
            return;
        std::string image;
        if (!qxplatform::imageTiffDataNamed(trayStd(name)).empty())
            image = trayStd(name);
        else
            Vesk::EH_out(Vesk::EH_ERROR, "cannot load tray icon image: %s", name.c_str());
        setImage(image);
        setIconName(name);
    }

    void setImage(const std::string& image)
    {
        setIconName(VString());
        qxplatform::runOnMainThread([this, image] {
            std::lock_guard<std::mutex> hold(m_itemLock);
            m_image = image;
            if (qxplatform::StatusItem* item = m_statusItem.load())
                item->setImageName(image);
        }, true);
    }

    VString iconName() const
    {
        std::lock_guard<std::mutex> hold(m_itemLock);
        return m_iconName;
    }

    void setIconName(const VString& name)
    {
        std::lock_guard<std::mutex> hold(m_itemLock);
        m_iconName = name;
    }

    void setTrayTip(const VString& tip)
    {
        std::lock_guard<std::mutex> hold(m_itemLock);
        m_trayTip = tip;
        if (qxplatform::StatusItem* item = m_statusItem.load())
            item->setToolTip(trayStd(tip));
    }

    void setHasMenu(int hasMenu)
    {
        std::unique_ptr<qxplatform::NativeMenu> old;
        std::lock_guard<std::mutex> hold(m_itemLock);
        if (hasMenu && !m_menu) {
            m_menu = std::make_unique<qxplatform::NativeMenu>("tray");
            m_menu->setDelegate(this);
            if (qxplatform::StatusItem* item = m_statusItem.load())
                item->setMenu(m_menu.get());
        } else if (!hasMenu && m_menu) {
            if (qxplatform::StatusItem* item = m_statusItem.load())
                item->setMenu(nullptr);
            old = std::move(m_menu);
        }
    }

    int hasMenu() const
    {
        std::lock_guard<std::mutex> hold(m_itemLock);
        return m_menu ? 1 : 0;
    }

    int isVisible() const { return m_statusItem.load() ? 1 : 0; }

    // ---- Menu and clicks (main thread) ----
    void menuNeedsUpdate(qxplatform::NativeMenu& nativeMenu) override
    {
        VMenu menu;
        if (TrayIcon::Listener* listener = m_owner->getListener())
            listener->OnTrayIconPopulatePopupMenu(m_owner, menu);
        if (menu.getItemCount() > 0) {
            menu.toNative(&nativeMenu);
            displayBalloonImpl(0);
        }
        if (VMenuEventReceiver* receiver = VMenuEventReceiver::shared())
            receiver->setAssociatedTrayIcon(m_owner);
    }

    void onStatusItemClick() override
    {
        if (TrayIcon::Listener* listener = m_owner->getListener())
            listener->OnTrayIconLeftClick(m_owner);
    }

    void onStatusItemDoubleClick() override
    {
        if (TrayIcon::Listener* listener = m_owner->getListener())
            listener->OnTrayIconLeftDoubleClick(m_owner);
    }

    // ---- Balloon ----
    void displayBalloon(const VString& title, const VString& text, const VString& removeKey)
    {
        m_asyncTimer.stop(0);
        m_hideTimer.stop(0);
        {
            std::lock_guard<std::mutex> hold(m_balloonLock);
            const VString trimmed = text.trim();
            bool skipAppend = false;
            if (removeKey.isNotEmpty() && m_pendingText.isNotEmpty()) {
                removeLinesContaining(removeKey);
            } else if (removeKey.isEmpty() && trimmed.isEmpty()) {
                m_pendingText = VString();
                skipAppend = true;
            }
            if (!skipAppend && trimmed.isNotEmpty()) {
                if (m_pendingText.isEmpty())
                    m_pendingText = trimmed;
                else
                    m_pendingText = (m_pendingText + "\n" + trimmed).trim();
            }
            ++m_requests;
            if (m_pendingText.isNotEmpty()) {
                m_balloonTitle = title;
                m_showBalloon = 1;
            } else {
                m_showBalloon = 0;
            }
        }
        m_asyncTimer.start();
    }

    VString pendingText() const
    {
        std::lock_guard<std::mutex> hold(m_balloonLock);
        return m_pendingText;
    }

    void onTimer(Vesk::VTimer* timer) override
    {
        int show, requests;
        {
            std::lock_guard<std::mutex> hold(m_balloonLock);
            show = m_showBalloon;
            requests = m_requests;
        }
        if (timer == &m_asyncTimer && show)
            qxplatform::runOnMainThread([this] { displayBalloonImpl(1); }, false);
        else if (timer == &m_asyncTimer || timer == &m_hideTimer)
            qxplatform::runOnMainThread([this, requests] { hideUnlessRequestedSince(requests); }, true);
    }

    // Main thread. A timer's hide: a request that came after the timer fired keeps its text
    // (it has a gathering timer of its own); clearing it here would drop the new balloon.
    void hideUnlessRequestedSince(int requests)
    {
        {
            std::lock_guard<std::mutex> hold(m_balloonLock);
            if (m_requests != requests)
                return;
        }
        displayBalloonImpl(0);
    }

    // Main thread.
    void displayBalloonImpl(int show)
    {
        VString title, text;
        {
            std::lock_guard<std::mutex> hold(m_balloonLock);
            title = m_balloonTitle;
            text = m_pendingText;
        }
        qxplatform::StatusItem* item = m_statusItem.load();
        if (show && text.isNotEmpty() && item && Vesk::isLion()) {
            showPopover(item, title, text);
            return;
        }
        {
            std::lock_guard<std::mutex> hold(m_balloonLock);
            m_pendingText = VString();
        }
        m_hideTimer.stop(0);
        if (m_popover) {
            m_popover->close();
            m_popover.reset();
        }
    }

private:
    // Main thread. Lays the balloon out for the text's measured height and shows it under the
    // item.
    void showPopover(qxplatform::StatusItem* item, const VString& title, const VString& text)
    {
        if (!m_popover) {
            m_popover = std::make_unique<qxplatform::Popover>();
            // A click on the balloon's text hides the balloon.
            m_popover->setClickHandler([this] { displayBalloonImpl(0); });
        }
        const double fieldWidth = 220, margin = 10;
        const int measured = static_cast<int>(qxplatform::measureTextHeight(trayStd(text), fieldWidth));
        const int h = std::max(measured, 20) + 5;
        qxplatform::PopoverContent content;
        content.title = trayStd(title);
        content.text = trayStd(text);
        content.textFrame = {margin, 5, fieldWidth, static_cast<double>(h)};
        content.titleFrame = {margin, static_cast<double>(h + 10), fieldWidth, 15};
        content.width = 2 * margin + fieldWidth;
        content.height = h + 30;
        m_popover->setContent(content);
        m_popover->showRelativeTo({0, 0, 50, 50}, item, 1);
        m_hideTimer.start();
    }

    // Caller holds the balloon lock.
    void removeLinesContaining(const VString& key)
    {
        std::vector<std::string> kept;
        bool removed = false;
        const std::string pending = trayStd(m_pendingText), needle = trayStd(key);
        size_t start = 0;
        for (;;) {
            const size_t end = pending.find('\n', start);
            const std::string line = pending.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (line.find(needle) != std::string::npos)
                removed = true;
            else
                kept.push_back(line);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        if (!removed)
            return;
        std::string joined;
        for (size_t i = 0; i < kept.size(); ++i)
            joined += (i ? "\n" : "") + kept[i];
        m_pendingText = VString(joined.c_str(), static_cast<int>(joined.size())).trim();
    }

    TrayIcon* const m_owner;

    mutable std::mutex m_itemLock;  // the fields below up to the balloon's
    std::atomic<qxplatform::StatusItem*> m_statusItem{nullptr};  // null while hidden
    std::string m_image;                                         // image resource name, "" none
    VString m_iconName;                                          // name last loaded by name
    VString m_trayTip;
    std::unique_ptr<qxplatform::NativeMenu> m_menu;

    mutable std::mutex m_balloonLock;  // the three fields below
    VString m_pendingText;             // lines separated by line feeds
    VString m_balloonTitle;
    int m_showBalloon = 0;
    int m_requests = 0;                // displayBalloon calls so far

    Vesk::VTimer m_asyncTimer;
    Vesk::VTimer m_hideTimer;
    std::unique_ptr<qxplatform::Popover> m_popover;  // main thread; only while shown
};

TrayIcon::TrayIcon() : m_index(g_trayIconCounter++)
{
    Vesk::vesk_apple_init();
    m_impl = std::make_unique<Impl>(this);
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::setListener(Listener* listener)
{
    m_listener.store(listener);
}

TrayIcon::Listener* TrayIcon::getListener() const
{
    return m_listener.load();
}

void TrayIcon::setVisible(int visible)
{
    Impl* impl = m_impl.get();
    qxplatform::runOnMainThread([impl, visible] { impl->setTrayIconVisibleInMainThread(visible ? 1 : 0); }, true);
}

int TrayIcon::isVisible() const { return m_impl->isVisible(); }
void TrayIcon::setIcon(const VString& name, const VString&) { m_impl->setIcon(name); }
VString TrayIcon::getIconName() const { return m_impl->iconName(); }
void TrayIcon::setIconImage(const std::string& image) { m_impl->setImage(image); }
void TrayIcon::setTrayTip(const VString& tip) { m_impl->setTrayTip(tip); }
void TrayIcon::setHasMenu(int hasMenu) { m_impl->setHasMenu(hasMenu); }
int TrayIcon::hasMenu() const { return m_impl->hasMenu(); }
int TrayIcon::hasBalloonTips() const { return Vesk::isLion(); }

void TrayIcon::displayBalloon(const VString& title, const VString& text, const VString& removeKey, unsigned)
{
    m_impl->displayBalloon(title, text, removeKey);
}

VString TrayIcon::getPendingBalloonTextForTesting() const { return m_impl->pendingText(); }

}  // namespace Tr
