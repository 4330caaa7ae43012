#include "frontend/trayicon_animation.h"

#include "frontend/trayicon.h"
#include "platform/image_data.h"
#include "system/debugout.h"

namespace Tr {

TrayIconAnimation::TrayIconAnimation(TrayIcon* trayIcon)
    : m_trayIcon(trayIcon), m_timer(this, 1000, 1, "TrayIconAnimation", 0)
{
}

TrayIconAnimation::~TrayIconAnimation()
{
    m_timer.stop(1);
}

void TrayIconAnimation::addIcon(const Vesk::VString& name, const Vesk::VString&)
{
    std::string image(name.c_str(), static_cast<size_t>(name.length()));
    if (qxplatform::imageTiffDataNamed(image).empty()) {
        Vesk::EH_out(Vesk::EH_ERROR, "cannot load tray icon image: %s", name.c_str());
        image.clear();
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_icons.push_back(image);
}

void TrayIconAnimation::displayIcon(int index)
{
    std::string image;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (index < 0 || index >= static_cast<int>(m_icons.size()))
            return;
        image = m_icons[index];
    }
    if (!image.empty())
        m_trayIcon->setIconImage(image);
}

void TrayIconAnimation::setFrames(const std::vector<Frame>& frames, int pinFirst)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_frames = frames;
    if (pinFirst)
        m_pinned = 0;
}

int TrayIconAnimation::getFrameDuration(int index) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return index >= 0 && index < static_cast<int>(m_frames.size()) ? m_frames[index].durationMs : 0;
}

int TrayIconAnimation::getCurrentFrame() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_current;
}

void TrayIconAnimation::startTimer()
{
    if (m_timer.isStarted())
        return;
    m_timer.setInitialDelay(1);
    m_timer.setInterval(100);
    m_timer.start();
}

void TrayIconAnimation::start(int frame)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (frame >= 0)
            m_pinned = frame;
        m_stop = -1;
    }
    startTimer();
}

void TrayIconAnimation::stop(int frame)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (frame != -1 && frame != m_current) {
            m_stop = frame;
            frame = -2;  // runs on
        } else {
            m_pinned = -1;
            m_stop = -1;
        }
    }
    if (frame == -2)
        startTimer();
    else
        m_timer.stop(0);
}

void TrayIconAnimation::clear()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_frames.clear();
    m_icons.clear();
}

void TrayIconAnimation::onTimer(Vesk::VTimer* timer)
{
    int icon = 0, duration = 100;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_stop >= 0 && m_stop == m_current) {
            m_pinned = -1;
            m_stop = -1;
            timer->stop(0);
            return;
        }
        if (m_pinned >= 0)
            m_current = m_pinned;
        else
            m_current = m_current + 1;
        if (m_current >= static_cast<int>(m_frames.size()))
            m_current = 0;
        if (!m_frames.empty()) {
            icon = m_frames[m_current].iconIndex;
            duration = m_frames[m_current].durationMs;
        }
    }
    displayIcon(icon);
    timer->setInterval(duration);
}

}  // namespace Tr
