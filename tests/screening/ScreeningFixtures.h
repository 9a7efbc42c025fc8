#pragma once
// Fixtures shared by the screening tests.

#include "common/SessionModule.h"
#include "common/SorvoFolder.h"

#include <filesystem>
#include <fstream>

namespace vorn::test {

// A newsletter "News" that takes requests at join@list.test into the list file news.csv (title
// row only), in the tables and address folders of the current data root.
inline void AddJoinNewsletter() {
    TSessionModule sessions;
    sessions.OpenProfiles(TablesFolder);
    TCellarTable& t = sessions.ProfileTable;
    t.Append();
    t.FieldByName("display_title").SetAsString("News");
    t.FieldByName("reg_automated").SetAsInteger(1);
    t.FieldByName("reg_subscribe_address").SetAsString("join@list.test");
    t.FieldByName("reg_vorn_file").SetAsString("news.csv");
    t.Post();
    sessions.CloseTables();
    std::filesystem::create_directories(DelimitedAddressFolder);
    std::ofstream(DelimitedAddressFolder + "/news.csv", std::ios::binary) << "Email,First Name\r\n";
}

} // namespace vorn::test
