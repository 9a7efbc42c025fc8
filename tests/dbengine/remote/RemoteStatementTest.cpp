// The remote client's statement requests against the loopback server: create, prepare with the
// server's statement callbacks answered in between, and free.

#include "RemoteTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::test {
namespace {

// One prepare request gets a series of callbacks before its reply. The client runs the matching
// function for each, answers those marked for an answer with request 75, skips the unknown code
// 99, and stops at the reply.
TEST_F(RemoteTest, StatementRequestsAndTheirCallbacks) {
    Start(R"({"users": {"alice": "secret"}, "responses": {
        "76": [[{"reply": 0, "items": [["u32", 41]]}]],
        "77": [[{"callback": 11, "items": [], "answer": true},
                {"callback": 12, "items": [["i32", 50], ["u8", 1]], "answer": true},
                {"callback": 14, "items": [["i32", 7]]},
                {"callback": 13, "items": [["u8", 1], ["u8", 0], ["u8", 0], ["u8", 1]]},
                {"callback": 99, "items": []},
                {"reply": 0, "items": [["u8", 1], ["u8", 1], ["u8", 1], ["u8", 0], ["i32", 2],
                                       ["text", "people"]]}]],
        "80": [[{"reply": 0, "items": []}]]}})");
    ConnectAndLogin();
    EXPECT_EQ(remote->CreateStatement(9), 41u);
    std::vector<std::string> told;
    TRemoteStatementCallbacks callbacks;
    callbacks.Password = [&] {
        told.push_back("password");
        return true;
    };
    callbacks.Progress = [&](int32_t value, bool& continueWork) {
        // The flag arrives as the server's suggestion, here 1, and is recorded as go. Clearing it
        // afterwards asks the server to stop, which the client sends back as 00.
        told.push_back("progress " + std::to_string(value) + (continueWork ? " go" : " stop"));
        continueWork = false;
    };
    callbacks.Status = [&](int32_t status) { told.push_back("status " + std::to_string(status)); };
    // Callback 13 brings four flags and no table name, so the state passed here shows the client's
    // own Remote_Query. The name people comes only with the final reply.
    callbacks.Prepared = [&](const TRemoteStatementState& s) {
        told.push_back("prepared " + std::to_string(s.Kind) + (s.SelectAll ? " all" : "") + " " +
                       s.ResultTableName);
    };
    const TRemoteStatementState state =
        remote->PrepareStatement(41, "SELECT * FROM people", true, 25, callbacks);
    EXPECT_EQ(told, (std::vector<std::string>{"password", "progress 50 go", "status 7",
                                              "prepared 1 all Remote_Query"}));
    // These values come from the final reply, not from callback 13: SelectAll was set there and is
    // clear here, while the two result flags went the other way.
    EXPECT_EQ(state.Kind, 1);
    EXPECT_TRUE(state.LiveResult);
    EXPECT_TRUE(state.SharedResult);
    EXPECT_FALSE(state.SelectAll);
    EXPECT_EQ(state.ParameterCount, 2);
    EXPECT_TRUE(state.ResultReported);
    EXPECT_EQ(state.ResultTableName, "people");
    remote->FreeStatement(41);

    const auto create = Items(server->RequestsOf(76).at(0));
    EXPECT_EQ(create, (std::vector<std::vector<uint8_t>>{Hex("09000000")}));
    const auto prepare = Items(server->RequestsOf(77).at(0));
    // The items are the handle 41 (0x29), the text length 20 (0x14), the text, the flag and 25
    // (0x19). The length is an item of its own, besides the prefix each item has.
    ASSERT_EQ(prepare.size(), 5u);
    EXPECT_EQ(prepare[0], Hex("29000000"));
    EXPECT_EQ(prepare[1], Hex("14000000"));
    EXPECT_EQ(Text(prepare[2]), "SELECT * FROM people");
    EXPECT_EQ(prepare[3], Hex("01"));
    EXPECT_EQ(prepare[4], Hex("19000000"));
    // The answers of callbacks 11 and 12 (request 75): the password's outcome, the flag changed.
    const auto answers = server->RequestsOf(75);
    // Status, prepared and the unknown callback must stay unanswered.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(Items(answers[0]), (std::vector<std::vector<uint8_t>>{Hex("01")}));
    EXPECT_EQ(Items(answers[1]), (std::vector<std::vector<uint8_t>>{Hex("00")}));
    EXPECT_EQ(Items(server->RequestsOf(80).at(0)), (std::vector<std::vector<uint8_t>>{Hex("29000000")}));
}

} // namespace
} // namespace vorn::test
