#ifndef PHAROLUX_TELLINGHISTORY_H
#define PHAROLUX_TELLINGHISTORY_H

#include "tellinglog.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace Pharolux {

// Keeps the last few records, for the status of the running daemon, and
// passes each one on to the log behind it.
class TellingHistory : public TellingLog
{
public:
    static constexpr std::size_t kept = 20;

    explicit TellingHistory(TellingLog* next = nullptr);

    void record(const Telling& telling) override;

    // Oldest first.
    std::vector<Telling> recent() const;
    // The newest of a channel; empty before its first.
    std::optional<Telling> last(Telling::Channel channel) const;
    // Grows with every record.
    std::uint64_t count() const;
    // Called after each record, on the thread that wrote it.
    void setOnRecord(std::function<void()> recorded);

private:
    TellingLog* const next;
    mutable std::mutex mutex;
    std::deque<Telling> records;
    std::optional<Telling> lastOf[3];
    std::uint64_t total = 0;
    std::function<void()> onRecord;
};

} // namespace Pharolux

#endif
