// Conversions of the POP account.

#include "screening/PopCenter.h"

namespace vorn {

void LoginToPopData(const TLoginAccount& login, const TPopOptions& options, TPopDataRec& data) {
    data.Title = login.DisplayTitle;
    data.Id = login.Id;
    data.Port = login.Port;
    data.Server = login.Server;
    data.User = login.User;
    data.Password = login.Password;
    data.UseSsl = login.UseSsl;
    data.RetrieveByDefault = options.Retrieve;
    data.DeleteAll = options.DeleteKind == TPopDeleteKind::All;
    data.DeleteRecognised = options.DeleteKind == TPopDeleteKind::Recognised;
}

void PopDataToLogin(const TPopDataRec& data, TLoginAccount& login, TPopOptions& options) {
    login.DisplayTitle.clear();
    login.Id = 0;
    login.Port = data.Port;
    login.Server = data.Server;
    login.User = data.User;
    login.Password = data.Password;
    // The flag travels both ways: writing 0 here sent every password in the clear.
    login.UseSsl = data.UseSsl;
    options.Retrieve = data.RetrieveByDefault;
    options.DeleteKind = data.DeleteRecognised ? TPopDeleteKind::Recognised
                         : data.DeleteAll      ? TPopDeleteKind::All
                                               : TPopDeleteKind::None;
}

} // namespace vorn
