#pragma once
// The column names of the own address tables of the address-table module (common/QuellMod.h), in one place:
// the schema and every lookup use these.

namespace vorn::cols::quell {

// folder
inline constexpr const char* Id = "id"; // also address, author, email
inline constexpr const char* NameSpace = "name_space";
inline constexpr const char* ParentId = "parent_id";
inline constexpr const char* Name = "name"; // also address
inline constexpr const char* RefCount = "ref_count";

// folder_to_address
inline constexpr const char* FolderId = "folder_id";   // also author, email
inline constexpr const char* AddressId = "address_id"; // also recipients

// address
inline constexpr const char* AuthorId = "author_id"; // also recipients
inline constexpr const char* UserName = "user_name";
inline constexpr const char* DomainName = "domain_name";
inline constexpr const char* Preferred = "preferred";
inline constexpr const char* Expired = "expired";

// author
inline constexpr const char* FullName = "full_name";
inline constexpr const char* LastName = "last_name";
inline constexpr const char* FirstName = "first_name";
inline constexpr const char* Notes = "notes";

// email
inline constexpr const char* DateIn = "date_in";
inline constexpr const char* TimeIn = "time_in";
inline constexpr const char* StartPosition = "start_position";
inline constexpr const char* MessageLength = "message_length";
inline constexpr const char* AttachmentCount = "attachment_count";
inline constexpr const char* InOrOut = "in_or_out";

// note
inline constexpr const char* EmailId = "email_id"; // also recipients, attachment
inline constexpr const char* Subject = "subject";
inline constexpr const char* Replyforward = "replyforward";
inline constexpr const char* Summary = "summary";

// recipients
inline constexpr const char* CodeIdRecipient = "code_id_recipient";
inline constexpr const char* SortOrder = "sort_order"; // also attachment

// attachment
inline constexpr const char* FileName = "file_name";

} // namespace vorn::cols::quell
