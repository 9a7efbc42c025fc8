#pragma once
// The column names of the account table of the account module (common/AccountMod.h), in one place: the schema
// and every lookup use these.

namespace vorn::cols::account {

// account
inline constexpr const char* Id = "id";
inline constexpr const char* Protocol = "protocol";
inline constexpr const char* Port = "port";
inline constexpr const char* Server = "server";
inline constexpr const char* User = "user";
inline constexpr const char* Password = "password";
inline constexpr const char* UseSsl = "use_ssl";
inline constexpr const char* DisplayTitle = "display_title";
inline constexpr const char* PopRetrieve = "pop_retrieve";
inline constexpr const char* PopDeleteOrd = "pop_delete_ord";
inline constexpr const char* SendDefaultTitle = "send_default_title";
inline constexpr const char* SendBatchMax = "send_batch_max";
inline constexpr const char* SendBatchInterval = "send_batch_interval";
inline constexpr const char* SendFromAddress = "send_from_address";

} // namespace vorn::cols::account
