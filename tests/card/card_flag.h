// Tests only: the card flag that every new settings record starts with, so that a pickup, which
// reloads the settings, takes the card road. Linking this library is what defines the program's
// hook; without it the flag starts off, as in the program.
#pragma once

namespace cardtest {

void setCardFlag(bool on);

}  // namespace cardtest
