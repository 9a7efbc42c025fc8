#pragma once
// The POP account between the account table's form (TLoginAccount and its POP options) and the
// mirror's form (TPopDataRec).

#include "common/AccountMod.h"
#include "common/Records.h"
#include "screening/PopMisc.h"

namespace vorn {

// Title, id, port, server, user, password and TLS; retrieve-by-default from the retrieve option;
// delete-all for kind All, delete-recognised for kind Recognised.
void LoginToPopData(const TLoginAccount& login, const TPopOptions& options, TPopDataRec& data);
// Port, server, user, password and TLS (title and id stay empty); kind Recognised when
// delete-recognised, else All when delete-all, else None.
void PopDataToLogin(const TPopDataRec& data, TLoginAccount& login, TPopOptions& options);

} // namespace vorn
