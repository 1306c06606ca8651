#ifndef PHAROLUX_ALARMSTATUSENTRY_H
#define PHAROLUX_ALARMSTATUSENTRY_H

#include <memory>
#include <ostream>
#include <string>
#include <utility>

namespace Pharolux {

// The alarm state of one PV as last received, stamped with the receipt time.
// Copies share the texts, which never change once made: the watcher hands
// every standing alarm to the e-mail and the desktop notification, often
// 100,000 at once, while it holds back the intake.
class AlarmStatusEntry
{
public:
    AlarmStatusEntry(const std::string& pvName, const std::string& severity, const std::string& status);

    AlarmStatusEntry(const AlarmStatusEntry&) = default;
    AlarmStatusEntry& operator=(const AlarmStatusEntry&) = default;
    // A move takes the texts without touching their reference count, which
    // lies wherever the entry was made: lists of 100,000 entries are merged
    // and handed on without a wait for memory per entry. The entry moved
    // from is left with empty texts.
    AlarmStatusEntry(AlarmStatusEntry&& other) noexcept
        : texts(std::exchange(other.texts, noTexts()))
        , triggerTime(other.triggerTime)
        , desktopNotificationSent(other.desktopNotificationSent)
        , emailNotificationSent(other.emailNotificationSent)
    {
    }
    AlarmStatusEntry& operator=(AlarmStatusEntry&& other) noexcept
    {
        if (this != &other) {
            texts = std::exchange(other.texts, noTexts());
            triggerTime = other.triggerTime;
            desktopNotificationSent = other.desktopNotificationSent;
            emailNotificationSent = other.emailNotificationSent;
        }
        return *this;
    }

    const std::string& getPVName() const { return texts->pvName; }
    const std::string& getSeverity() const { return texts->severity; }
    const std::string& getStatus() const { return texts->status; }
    long getTriggerTime() const { return triggerTime; }
    bool getDesktopNotificationSent() const { return desktopNotificationSent; }
    bool getEmailNotificationSent() const { return emailNotificationSent; }

    void setSeverity(const std::string& value);
    void setStatus(const std::string& value);
    void setTriggerTime(long value) { triggerTime = value; }
    void setDesktopNotificationSent(bool value) { desktopNotificationSent = value; }
    void setEmailNotificationSent(bool value) { emailNotificationSent = value; }

    // Takes severity and status from a strictly newer report; the trigger time,
    // the name and the notification flags stay.
    void update(const AlarmStatusEntry& other);

    bool operator==(const AlarmStatusEntry& other) const;

    // True when both are copies of one report (the same texts), which tells
    // that the names are equal without reading them.
    bool sharesTextsWith(const AlarmStatusEntry& other) const { return texts == other.texts; }

    // Starts fetching the shared texts and their reference count from
    // memory, for a walk that copies many entries: without it each copy
    // waits for memory in turn.
    void prefetch() const
    {
        const char* shared = reinterpret_cast<const char*>(texts.get());
        __builtin_prefetch(shared - sizeof(long), 1); // the count, just before the texts in the same block
        __builtin_prefetch(shared);
    }

private:
    struct Texts
    {
        std::string pvName;
        std::string severity;
        std::string status;
    };

    // The texts of an entry moved from: shared without a reference count, so
    // that copying or dropping them counts nothing.
    static std::shared_ptr<const Texts> noTexts()
    {
        static const Texts empty;
        return std::shared_ptr<const Texts>(std::shared_ptr<const Texts>(), &empty);
    }

    std::shared_ptr<const Texts> texts;
    long triggerTime;
    bool desktopNotificationSent;
    bool emailNotificationSent;
};

std::ostream& operator<<(std::ostream& stream, const AlarmStatusEntry& entry);

} // namespace Pharolux

#endif
