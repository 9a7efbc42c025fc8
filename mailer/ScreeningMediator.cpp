// The composer's screening mediator over the mailing engine's screen-module mediator.

#include "mailer/ScreeningMediator.h"

#include <utility>

namespace vorn {

TScreeningMediator::TScreeningMediator(TCellarSession* session, std::string tablesFolder)
    : TScreenModuleMediator(session, std::move(tablesFolder)) {}

} // namespace vorn
