/*
 * Keeps the alarm state across restarts in a text file of one record per line. save() turns a
 * snapshot into text with encode(), writes it to a neighbouring temporary file and renames that
 * over the real one, so an interrupted save leaves the previous state whole. load() reads the file
 * back through decode(), which accepts the whole text or throws; a file that fails, or belongs to
 * another subscription, is renamed out of the way by setAside() and the caller gets nothing.
 * encode() and decode() describe one format and must change together.
 */
#include "statusmapstore.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Pharolux {

namespace {

// Version 1 knew neither the link nor notices; it is still read.
const char* const header = "pharolux-alarm-state 2";
const char* const firstHeader = "pharolux-alarm-state 1";

// Fields are separated by single blanks. Every byte that could break that
// (blanks, controls, bytes above ASCII) and the escape character itself are
// written as %XX; an empty field is a lone %.
std::string escape(const std::string& text)
{
    // A lone % cannot be mistaken for text, because a real percent sign is written as %25. Without
    // it an empty field would be just two blanks in a row.
    if (text.empty())
        return "%";
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The byte must be unsigned: as a signed char, bytes above ASCII would be negative, miss the
    // 0x7F test and give a wrong index into digits. "a b%" becomes "a%20b%25", and a line feed
    // becomes %0A, so a text of several lines still fills one line of the file.
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F || c == '%') {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // escape() writes capitals; small letters are accepted on reading as well.
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string unescape(const std::string& field)
{
    if (field == "%")
        return std::string();
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        // Both digits must lie inside the field: in "%41" the last index is 2 and the size 3,
        // which passes, while "%4" gives -1 and is refused.
        const int high = i + 2 < field.size() ? hexValue(field[i + 1]) : -1;
        const int low = i + 2 < field.size() ? hexValue(field[i + 2]) : -1;
        if (high < 0 || low < 0)
            throw std::runtime_error("broken escape in \"" + field + "\"");
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

long number(const std::string& field)
{
    // strtol would take an empty field for 0 with nothing left over, so it is caught beforehand.
    if (field.empty())
        throw std::runtime_error("empty number");
    // strtol sets errno on overflow but does not clear it on success; an older error would
    // otherwise make a good number fail.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(field.c_str(), &end, 10);
    // The whole field must be the number, without the leading plus or blank that strtol would let
    // pass. A minus sign is allowed here; age() is the stricter form.
    if (errno != 0 || *end != '\0' || field[0] == '+' || field[0] == ' ')
        throw std::runtime_error("\"" + field + "\" is no number");
    return value;
}

// Also reads the recipient count of a mail notice, where a negative value would turn into a huge
// unsigned one.
long age(const std::string& field)
{
    const long value = number(field);
    if (value < 0)
        throw std::runtime_error("negative age " + field);
    return value;
}

// Returns at least one part, even for an empty line, so decode() may look at parts[0] unchecked.
// Two blanks in a row give an empty part, which is kept and counted.
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = line.find(' ', start);
        // On the last field blank is npos, and npos - start is still more than what remains, so
        // substr takes the rest of the line.
        parts.push_back(line.substr(start, blank - start));
        if (blank == std::string::npos)
            break;
        start = blank + 1;
    }
    return parts;
}

std::string errorText(int error)
{
    return std::strerror(error);
}

// mkdir -p, each new directory for its owner only.
bool makeDirectories(const std::string& directory, std::string& failure)
{
    std::string sofar;
    std::size_t position = 0;
    while (position != std::string::npos) {
        // The search starts one past the last slash, so the leading slash of an absolute path is
        // skipped. "/a/b" yields "/a" and then "/a/b"; the final round has position at npos and
        // takes the whole path.
        position = directory.find('/', position + 1);
        sofar = directory.substr(0, position);
        if (sofar.empty())
            continue;
        // A directory that exists already is no failure, and its mode is left as it is.
        if (mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) {
            failure = "cannot create " + sofar + ": " + errorText(errno);
            return false;
        }
    }
    return true;
}

// An empty HOME counts as unset; the user database comes next, and /tmp is the last resort.
std::string homeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* user = getpwuid(getuid()); user && user->pw_dir)
        return user->pw_dir;
    return "/tmp";
}

std::string directoryOf(const std::string& file)
{
    const std::size_t slash = file.rfind('/');
    // "/x" gives "/", "/a/b" gives "/a", and a bare name gives ".", so the result is never empty
    // for save() to open.
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash == 0 ? 1 : slash);
}

std::string timeSuffix()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// write() may take just a part of the data, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated. On false, errno still holds the cause, which save()
// reports.
bool writeAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

StatusMapStore::StatusMapStore(std::string path)
    : path(std::move(path))
{
}

// The result must stay the same for the same settings file: if the stem, the hash or the directory
// were derived differently, a state saved earlier would no longer be found. For a settings file
// "/etc/ring 1.conf" the name is "ring_1-", 16 hex digits and ".state".
std::string StatusMapStore::defaultPath(const std::string& settingsFile)
{
    std::string base;
    // A relative XDG_STATE_HOME is invalid and ignored, as XDG directories are.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        base = state;
    else
        base = homeDirectory() + "/.local/state";

    std::string absolute = settingsFile;
    // Resolving symbolic links gives one state file however the settings file is reached. realpath
    // fails if the file does not exist; then a relative name is at least tied to the working
    // directory. Both realpath and getcwd allocate their result here, hence the free calls.
    if (char* resolved = realpath(settingsFile.c_str(), nullptr)) {
        absolute = resolved;
        std::free(resolved);
    } else if (!settingsFile.empty() && settingsFile[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (cwd) {
            absolute = std::string(cwd) + "/" + settingsFile;
            std::free(cwd);
        }
    }

    // A readable stem for people, a hash of the whole path to keep apart two
    // settings files of the same name.
    std::string stem = absolute.substr(absolute.rfind('/') + 1);
    // A dot at the very start is part of the name, not an extension: ".conf" keeps its text and
    // becomes "_conf" below.
    if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0)
        stem.erase(dot);
    for (char& c : stem) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_';
        if (!plain)
            c = '_';
    }
    // Cutting the stem cannot make two settings files collide, since the hash covers the full path
    // and not the stem.
    if (stem.size() > 40)
        stem.resize(40);
    if (stem.empty())
        stem = "settings";
    const QByteArray hash = QCryptographicHash::hash(QByteArray(absolute.data(), static_cast<int>(absolute.size())),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16);
    return base + "/pharolux/" + stem + "-" + hash.toStdString() + ".state";
}

std::string StatusMapStore::desktopModePath(const std::string& settingsFile)
{
    std::string path = defaultPath(settingsFile);
    // The mark goes in front of the ending: "x.state" becomes "x.console.state". The two modes
    // thus keep separate states for the same settings file.
    path.insert(path.size() - std::string(".state").size(), ".console");
    return path;
}

// Each part is escaped before joining, so blanks inside a name cannot shift the borders between
// the three. encode() escapes the joined text once more: a client "a b" is "a%20b" here and
// "a%2520b" in the file. load() undoes just the outer layer, so callers must compare with a value
// made by this method.
std::string StatusMapStore::subscriptionOf(const std::string& clientId, const std::string& subscriptionName,
                                           const std::string& topic)
{
    return escape(clientId) + " " + escape(subscriptionName) + " " + escape(topic);
}

// Lists are written in the order they stand in. The caller must supply alarms and episodeMailed in
// strictly ascending order of name, or decode() will refuse the file at the next start.
std::string StatusMapStore::encode(const Snapshot& snapshot)
{
    std::string text;
    text += header;
    text += "\nsubscription " + escape(snapshot.subscription) + "\n";
    text += "saved " + std::to_string(snapshot.savedAt) + "\n";
    // LONG_MIN stands for no episode; the line is then left out and decode() must find no alarms
    // either.
    if (snapshot.firstAlarmTime != LONG_MIN)
        text += "episode " + std::to_string(snapshot.firstAlarmTime) + " " + std::to_string(snapshot.episodeAge) + "\n";
    if (snapshot.blind)
        text += std::string("blind ") + (snapshot.blindCause == BlindnessWatch::Cause::LinkDown ? "link" : "silence")
            + " " + std::to_string(snapshot.blindSince) + "\n";
    if (snapshot.linkDown)
        text += "down " + std::to_string(snapshot.linkDownSince) + " " + std::to_string(snapshot.linkDownAge) + "\n";
    for (const MailNotice& notice : snapshot.mailNotices) {
        // The recipient count precedes the recipients, as it is the one list of varying length
        // within a line. It lets decode() notice a recipient that is missing or too many.
        text += "mailnotice " + escape(notice.topic) + (notice.urgent ? " urgent " : " inturn ")
            + std::to_string(notice.age) + " " + escape(notice.subject) + " " + escape(notice.text) + " "
            + std::to_string(notice.recipients.size());
        for (const std::string& recipient : notice.recipients)
            text += " " + escape(recipient);
        text += "\n";
    }
    for (const DesktopNotice& notice : snapshot.desktopNotices)
        text += "desktopnotice " + escape(notice.topic) + (notice.critical ? " critical " : " normal ")
            + escape(notice.summary) + " " + escape(notice.body) + "\n";
    for (const Alarm& alarm : snapshot.alarms) {
        const AlarmStatusEntry& entry = alarm.entry;
        text += "alarm " + escape(entry.getPVName()) + " " + escape(entry.getSeverity()) + " "
            + escape(entry.getStatus()) + " " + std::to_string(entry.getTriggerTime()) + " "
            + std::to_string(alarm.age) + " ";
        // A dash means that the desktop has not been told. Otherwise the age must not be negative,
        // because decode() reads it with age().
        text += entry.getDesktopNotificationSent() ? std::to_string(alarm.desktopToldAge) : std::string("-");
        text += " ";
        // Three cases for mail: "-" for not sent, "x" for sent but without a time, and a number
        // for the age of the sending.
        if (!entry.getEmailNotificationSent())
            text += "-";
        else if (alarm.emailToldAge == never)
            text += "x";
        else
            text += std::to_string(alarm.emailToldAge);
        text += "\n";
    }
    for (const std::string& name : snapshot.episodeMailed)
        text += "mailed " + escape(name) + "\n";
    // Closes the file with a count, so that a text cut at a line border is recognised too; with
    // two alarms the last line is "end 2".
    text += "end " + std::to_string(snapshot.alarms.size()) + "\n";
    return text;
}

// Throws std::runtime_error at the first thing it does not understand, so a caller never gets a
// partly filled snapshot. Apart from the header first and the end line last, the kinds of line may
// come in any order.
StatusMapStore::Snapshot StatusMapStore::decode(const std::string& text)
{
    Snapshot snapshot;
    std::size_t position = 0;
    int lineNumber = 0;
    bool ended = false;
    bool sawSubscription = false;
    bool sawSaved = false;
    while (position < text.size()) {
        const std::size_t newline = text.find('\n', position);
        // Each line, the last one included, must end in a line feed; a remainder without one is a
        // sign of a truncated file.
        if (newline == std::string::npos)
            throw std::runtime_error("line " + std::to_string(lineNumber + 1) + " is cut off");
        const std::string line = text.substr(position, newline - position);
        position = newline + 1;
        ++lineNumber;
        // Errors from the field helpers know nothing of their place; the catch below puts the line
        // number in front of them.
        try {
            if (ended)
                throw std::runtime_error("text after the end");
            if (lineNumber == 1) {
                if (line != header && line != firstHeader)
                    throw std::runtime_error("not a Pharolux alarm state of version 1 or 2");
                continue;
            }
            const std::vector<std::string> parts = fields(line);
            const std::string& kind = parts[0];
            // count includes the leading keyword, while the message counts the fields after it:
            // expect(3) on a line of two parts reports "1 fields instead of 2".
            const auto expect = [&](std::size_t count) {
                if (parts.size() != count)
                    throw std::runtime_error(std::to_string(parts.size() - 1) + " fields instead of "
                                             + std::to_string(count - 1));
            };
            if (kind == "subscription") {
                expect(2);
                snapshot.subscription = unescape(parts[1]);
                sawSubscription = true;
            } else if (kind == "saved") {
                expect(2);
                snapshot.savedAt = number(parts[1]);
                sawSaved = true;
            } else if (kind == "episode") {
                expect(3);
                snapshot.firstAlarmTime = number(parts[1]);
                snapshot.episodeAge = age(parts[2]);
                // A saved LONG_MIN would read as no episode, the very thing this line denies.
                if (snapshot.firstAlarmTime == LONG_MIN)
                    throw std::runtime_error("no episode time");
            } else if (kind == "blind") {
                expect(3);
                if (parts[1] == "link")
                    snapshot.blindCause = BlindnessWatch::Cause::LinkDown;
                else if (parts[1] == "silence")
                    snapshot.blindCause = BlindnessWatch::Cause::Silence;
                else
                    throw std::runtime_error("unknown cause \"" + parts[1] + "\"");
                snapshot.blind = true;
                snapshot.blindSince = number(parts[2]);
            } else if (kind == "down") {
                expect(3);
                snapshot.linkDown = true;
                snapshot.linkDownSince = number(parts[1]);
                snapshot.linkDownAge = age(parts[2]);
            } else if (kind == "mailnotice") {
                // Seven parts are the least, with no recipients. This has to be checked before
                // parts[6] is read; the exact number follows from the count there, so two
                // recipients make nine parts.
                if (parts.size() < 7)
                    throw std::runtime_error("a notice of " + std::to_string(parts.size() - 1) + " fields");
                MailNotice notice;
                notice.topic = unescape(parts[1]);
                if (parts[2] != "urgent" && parts[2] != "inturn")
                    throw std::runtime_error("unknown order \"" + parts[2] + "\"");
                notice.urgent = parts[2] == "urgent";
                notice.age = age(parts[3]);
                notice.subject = unescape(parts[4]);
                notice.text = unescape(parts[5]);
                expect(7 + static_cast<std::size_t>(age(parts[6])));
                for (std::size_t i = 7; i < parts.size(); ++i)
                    notice.recipients.push_back(unescape(parts[i]));
                snapshot.mailNotices.push_back(std::move(notice));
            } else if (kind == "desktopnotice") {
                expect(5);
                DesktopNotice notice;
                notice.topic = unescape(parts[1]);
                if (parts[2] != "critical" && parts[2] != "normal")
                    throw std::runtime_error("unknown urgency \"" + parts[2] + "\"");
                notice.critical = parts[2] == "critical";
                notice.summary = unescape(parts[3]);
                notice.body = unescape(parts[4]);
                snapshot.desktopNotices.push_back(std::move(notice));
            } else if (kind == "alarm") {
                expect(8);
                Alarm alarm{AlarmStatusEntry(unescape(parts[1]), unescape(parts[2]), unescape(parts[3]))};
                alarm.entry.setTriggerTime(number(parts[4]));
                alarm.age = age(parts[5]);
                if (parts[6] != "-") {
                    alarm.entry.setDesktopNotificationSent(true);
                    alarm.desktopToldAge = age(parts[6]);
                }
                if (parts[7] != "-") {
                    alarm.entry.setEmailNotificationSent(true);
                    // With "x" the flag is set but emailToldAge keeps its initial value.
                    if (parts[7] != "x")
                        alarm.emailToldAge = age(parts[7]);
                }
                // Comparing with the previous name is enough to rule out both disorder and
                // duplicates: after "B", another "B" or an "A" is refused.
                if (!snapshot.alarms.empty() && !(snapshot.alarms.back().entry.getPVName() < alarm.entry.getPVName()))
                    throw std::runtime_error("PVs out of order or twice");
                snapshot.alarms.push_back(std::move(alarm));
            } else if (kind == "mailed") {
                expect(2);
                std::string name = unescape(parts[1]);
                if (!snapshot.episodeMailed.empty() && !(snapshot.episodeMailed.back() < name))
                    throw std::runtime_error("mailed PVs out of order or twice");
                snapshot.episodeMailed.push_back(std::move(name));
            } else if (kind == "end") {
                expect(2);
                // The count is checked against the alarms read so far, and ended then makes any
                // further line an error.
                if (number(parts[1]) != static_cast<long>(snapshot.alarms.size()))
                    throw std::runtime_error("the count does not match the alarms");
                ended = true;
            } else {
                throw std::runtime_error("unknown line \"" + kind.substr(0, 40) + "\"");
            }
        } catch (std::runtime_error& error) {
            throw std::runtime_error("line " + std::to_string(lineNumber) + ": " + error.what());
        }
    }
    if (lineNumber == 0)
        throw std::runtime_error("the file is empty");
    if (!ended)
        throw std::runtime_error("the file ends before its end line");
    // These two lines have no usable default: load() compares the subscription, and the time of
    // saving must be known rather than zero or guessed.
    if (!sawSubscription || !sawSaved)
        throw std::runtime_error("the subscription or the time of saving is missing");
    if (!snapshot.alarms.empty() && snapshot.firstAlarmTime == LONG_MIN)
        throw std::runtime_error("alarms without an episode");
    return snapshot;
}

std::optional<StatusMapStore::Snapshot> StatusMapStore::load(const std::string& subscription)
{
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link; that ends in
    // setAside() like other open errors.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // No file is the normal case of a first start, or after remove(), and is not reported.
        if (errno == ENOENT)
            return std::nullopt;
        setAside(errorText(errno));
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Kept before close(), which may overwrite errno.
            const int error = errno;
            ::close(fd);
            setAside(errorText(error));
            return std::nullopt;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);

    Snapshot snapshot;
    try {
        snapshot = decode(text);
    } catch (std::runtime_error& error) {
        setAside(error.what());
        return std::nullopt;
    }
    // Alarms of another subscription would not be updated by the messages of this one. The file is
    // kept under another name, since the next save() would replace it.
    if (snapshot.subscription != subscription) {
        setAside("it was saved for another durable subscription or topic");
        return std::nullopt;
    }
    return snapshot;
}

// Renames rather than deletes, so the content remains for a person to look at. If even that fails,
// the file stays in place until a later save() replaces it.
void StatusMapStore::setAside(const std::string& reason)
{
    std::string aside = path + ".unreadable-" + timeSuffix();
    // The suffix is exact to the second, so two files set aside within one second would share a
    // name, and rename() silently replaces its target. From the second on, -2, -3 and so on are
    // appended until a name is free.
    for (int n = 2; access(aside.c_str(), F_OK) == 0; ++n)
        aside = path + ".unreadable-" + timeSuffix() + "-" + std::to_string(n);
    if (::rename(path.c_str(), aside.c_str()) == 0)
        std::cerr << ("The saved alarm state " + path + " cannot be used (" + reason + "); it is set aside as " + aside
                      + " and the daemon starts without it.\n")
                  << std::flush;
    else
        std::cerr << ("The saved alarm state " + path + " cannot be used (" + reason
                      + ") nor set aside (" + errorText(errno) + "); the daemon starts without it and replaces it.\n")
                  << std::flush;
}

bool StatusMapStore::save(const Snapshot& snapshot)
{
    std::string failure;
    const std::string directory = directoryOf(path);
    // The temporary file lies in the same directory, hence normally on the same file system, which
    // rename() needs to replace the old file in one step. A leftover from an interrupted save is
    // truncated by the open.
    const std::string temporary = path + ".new";
    if (makeDirectories(directory, failure)) {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            failure = "cannot write " + temporary + ": " + errorText(errno);
        } else {
            // The umask can only take rights away; the mode must be exactly this.
            const bool written = fchmod(fd, 0600) == 0 && writeAll(fd, encode(snapshot)) && fsync(fd) == 0;
            // fsync comes before the rename, or a crash could leave the new name on incomplete
            // data. errno is saved because close() may change it; close() itself can report a late
            // write error, and then its own errno is the one to show.
            const int error = errno;
            if (::close(fd) != 0 || !written) {
                failure = "cannot write " + temporary + ": " + errorText(written ? errno : error);
                ::unlink(temporary.c_str());
            } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
                failure = "cannot rename " + temporary + ": " + errorText(errno);
                ::unlink(temporary.c_str());
            } else {
                // The rename itself must reach the disk too.
                const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                // A directory that cannot be opened or synced does not fail the save, as the new
                // file is already in place by then.
                if (dirFd >= 0) {
                    fsync(dirFd);
                    ::close(dirFd);
                }
            }
        }
    }
    if (!failure.empty()) {
        // failing makes a lasting fault, such as a full disk, appear once in the log instead of at
        // each save; the first success afterwards reports the recovery and clears it. The return
        // value still tells the caller about each failure.
        if (!failing)
            std::cerr << ("Cannot save the alarm state to " + path + ": " + failure + "\n") << std::flush;
        failing = true;
        return false;
    }
    if (failing) {
        failing = false;
        std::cerr << ("The alarm state is saved to " + path + " again.\n") << std::flush;
    }
    return true;
}

// The result is ignored, so a file that does not exist is no error. Files set aside earlier are
// left alone.
void StatusMapStore::remove()
{
    ::unlink(path.c_str());
}

} // namespace Pharolux
