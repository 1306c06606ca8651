/*
 * Stores a timestamped clone of each message handed to the listener and lets a test wait for,
 * count and look up the clones. onMessage fills its entry before it takes the mutex, then appends
 * it and wakes waitForCount; the readers take the same mutex. Nothing is removed, so an index
 * stays valid and a count once reached stays reached.
 */
#include "messagecollector.h"

#include "textmessage.h"

namespace PharoluxTest {

void MessageCollector::onMessage(const cms::Message* message)
{
    Received entry;
    entry.at = Clock::now();
    entry.message.reset(message->clone());
    if (const auto* text = dynamic_cast<const cms::TextMessage*>(message))
        entry.text = text->getText();
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(std::move(entry));
    changed.notify_all();
}

bool MessageCollector::waitForCount(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is tested before the first wait too, so messages that came earlier count.
    return changed.wait_for(lock, timeout, [&] { return received.size() >= count; });
}

std::size_t MessageCollector::count()
{
    std::lock_guard<std::mutex> lock(mutex);
    return received.size();
}

std::vector<std::string> MessageCollector::texts()
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> all;
    for (const Received& entry : received)
        all.push_back(entry.text);
    return all;
}

bool MessageCollector::arrival(const std::string& text, Clock::time_point& when)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (const Received& entry : received) {
        if (entry.text == text) {
            when = entry.at;
            return true;
        }
    }
    return false;
}

std::unique_ptr<cms::Message> MessageCollector::at(std::size_t index)
{
    std::lock_guard<std::mutex> lock(mutex);
    // vector::at throws std::out_of_range for a place not yet filled, so wait for the count first.
    return std::unique_ptr<cms::Message>(received.at(index).message->clone());
}

bool MessageCollector::redelivered(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (const Received& entry : received) {
        if (entry.text == text)
            return entry.message->getCMSRedelivered();
    }
    return false;
}

} // namespace PharoluxTest
