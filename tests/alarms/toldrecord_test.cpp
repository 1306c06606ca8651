// The told record as it travels: the items of a map message.
#include "toldrecord.h"

#include <gtest/gtest.h>

using Pharolux::ToldRecord;

TEST(ToldRecord, GoesThereAndBack)
{
    ToldRecord record;
    record.instance = "host-a";
    record.run = "1234-5";
    record.kind = ToldRecord::Kind::Reminder;
    record.recipients = {"a@example.org", "b@example.org"};
    // The names and times are kept as pairs here but travel as separate items, so the checks on
    // the second pair show that the order survives and each time returns to its own PV.
    record.pvs = {{"det:hv", 1700000000}, {"det:lv", 1700000005}};
    std::string error;
    const auto back = ToldRecord::fromFields(record.toFields(), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->instance, "host-a");
    EXPECT_EQ(back->run, "1234-5");
    EXPECT_EQ(back->kind, ToldRecord::Kind::Reminder);
    EXPECT_EQ(back->recipients, record.recipients);
    ASSERT_EQ(back->pvs.size(), 2u);
    EXPECT_EQ(back->pvs[1].name, "det:lv");
    EXPECT_EQ(back->pvs[1].since, 1700000005);

    ToldRecord notice;
    notice.instance = "host-a";
    notice.run = "r";
    notice.kind = ToldRecord::Kind::Notice;
    notice.topic = "blindness";
    // A notice has neither PVs nor recipients; empty lists must be accepted and come back empty,
    // not be taken for missing items.
    const auto noticeBack = ToldRecord::fromFields(notice.toFields(), error);
    ASSERT_TRUE(noticeBack) << error;
    EXPECT_EQ(noticeBack->kind, ToldRecord::Kind::Notice);
    EXPECT_EQ(noticeBack->topic, "blindness");
    EXPECT_TRUE(noticeBack->pvs.empty());
    EXPECT_TRUE(noticeBack->recipients.empty());
}

TEST(ToldRecord, StrangeItemsAreRefusedWithTheReason)
{
    ToldRecord record;
    record.instance = "a";
    record.run = "r";
    record.pvs = {{"x", 1}};
    std::string error;

    EXPECT_FALSE(ToldRecord::fromFields({{"TEXT", "STATE"}}, error));
    EXPECT_NE(error.find("no told record"), std::string::npos) << error;

    // Each case starts from a fresh set of valid items and spoils just one, so the reason given
    // can only come from that one.
    auto fields = record.toFields();
    for (auto& field : fields)
        if (field.first == "SINCE")
            field.second = "1 2";
    EXPECT_FALSE(ToldRecord::fromFields(fields, error));
    EXPECT_NE(error.find("1 PVs and 2 times"), std::string::npos) << error;

    fields = record.toFields();
    for (auto& field : fields)
        if (field.first == "SINCE")
            field.second = "soon";
    EXPECT_FALSE(ToldRecord::fromFields(fields, error));
    EXPECT_NE(error.find("bad time for x"), std::string::npos) << error;

    fields = record.toFields();
    for (auto& field : fields)
        if (field.first == "KIND")
            field.second = "sms";
    EXPECT_FALSE(ToldRecord::fromFields(fields, error));
    EXPECT_NE(error.find("unknown kind: sms"), std::string::npos) << error;

    fields = record.toFields();
    // Relies on toFields() putting INSTANCE second. If the order of the items changes, another one
    // is removed and the expected reason no longer fits.
    fields.erase(fields.begin() + 1);
    EXPECT_FALSE(ToldRecord::fromFields(fields, error));
    EXPECT_NE(error.find("without INSTANCE"), std::string::npos) << error;
}
