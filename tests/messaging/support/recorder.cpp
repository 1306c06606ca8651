/*
 * Collects what the listener callbacks report and lets a test wait for it. The callbacks change
 * the fields under one mutex and then notify, which makes waitFor test its predicate again. The
 * same condition variable blocks onMessage while held is set.
 */
#include "recorder.h"

#include "cmsexception.h"
#include "mapmessage.h"

#include <algorithm>

namespace PharoluxTest {

void Recorder::onMessage(const cms::Message* message)
{
    const auto* map = dynamic_cast<const cms::MapMessage*>(message);
    std::unique_lock<std::mutex> lock(mutex);
    // wait gives up the mutex while blocked, so the other callbacks and has still get through. The
    // name is added only after release.
    changed.wait(lock, [this] { return !held; });
    names.push_back(map && map->itemExists("NAME") ? map->getString("NAME") : "?");
    changed.notify_all();
}

void Recorder::onException(const cms::CMSException& exception)
{
    std::lock_guard<std::mutex> lock(mutex);
    exceptions.push_back(exception.getMessage());
    changed.notify_all();
}

void Recorder::transportInterrupted()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++interruptions;
    changed.notify_all();
}

void Recorder::transportResumed()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++resumptions;
    changed.notify_all();
}

void Recorder::hold()
{
    std::lock_guard<std::mutex> lock(mutex);
    held = true;
}

void Recorder::release()
{
    std::lock_guard<std::mutex> lock(mutex);
    held = false;
    changed.notify_all();
}

bool Recorder::waitForName(const std::string& name, std::chrono::milliseconds timeout)
{
    // The predicate runs with the mutex held, so calling has in it would lock the mutex twice.
    return waitFor(timeout, [&] { return std::find(names.begin(), names.end(), name) != names.end(); });
}

bool Recorder::has(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::size_t Recorder::count()
{
    std::lock_guard<std::mutex> lock(mutex);
    return names.size();
}

} // namespace PharoluxTest
