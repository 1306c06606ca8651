#ifndef PHAROLUX_TESTS_BUSCLIENT_H
#define PHAROLUX_TESTS_BUSCLIENT_H

#include <gio/gio.h>

#include <string>
#include <vector>

namespace PharoluxTest {

// The test's own client of a session bus, as a panel or a person's tool
// reaches a program there: method calls and properties, answered or timed out.
class BusClient
{
public:
    explicit BusClient(const std::string& address);
    ~BusClient();

    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    bool connected() const { return connection != nullptr; }
    // The reply (to be unreferenced), or null with the error's text.
    GVariant* call(const std::string& service, const std::string& path, const std::string& interface,
                   const std::string& method, GVariant* parameters, std::string* error = nullptr,
                   int timeoutMs = 10000);
    // A property's value (to be unreferenced), or null.
    GVariant* property(const std::string& service, const std::string& path, const std::string& interface,
                       const std::string& name, std::string* error = nullptr);

private:
    GDBusConnection* connection = nullptr;
};

// A status notifier item as a panel shows it: read over the bus.
struct ItemLook
{
    std::string status;       // "Active", "Passive", "NeedsAttention"
    std::string toolTipTitle;
    std::string toolTipText;
    std::string menuPath;
    bool read = false;
};

ItemLook readItem(BusClient& bus, const std::string& service);

// An entry of the item's menu (com.canonical.dbusmenu), as the panel lists it.
struct MenuEntry
{
    int id = 0;
    std::string label; // with the accelerator's "_"
    bool enabled = true;
};

std::vector<MenuEntry> readMenu(BusClient& bus, const std::string& service, const std::string& menuPath);
// Chooses an entry as a person's click on the panel's menu does.
bool clickMenu(BusClient& bus, const std::string& service, const std::string& menuPath, int id);

} // namespace PharoluxTest

#endif
