/*
 * Pins how two functions finish an error message, using tables of inputs and exact results. The
 * default box text gains a full stop only after a last character whose code is above that of '.',
 * while the startup report also adds one after '!'.
 */
#include "ErrorText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DefaultErrorBoxText, AddsAFullStopAfterACharacterBeyondTheFullStop) {
    // The last byte decides: '/' (0x2F) is above '.' (0x2E) and gets a stop, '-' (0x2D) is below
    // it and gets none; an empty message stays empty.
    const struct {
        std::string message;
        std::string shown;
    } cases[] = {
        {"'20 00' n'est pas une valeur enti\xE8re correcte",
         "'20 00' n'est pas une valeur enti\xE8re correcte."},
        {"D\xE9lai de connexion.", "D\xE9lai de connexion."},
        {"", ""},
        {"Vraiment?", "Vraiment?."},
        {"Port:", "Port:."},
        {"Erreur 9", "Erreur 9."},
        {"chemin/", "chemin/."},
        {"r\xE9sultat \xE9", "r\xE9sultat \xE9."}, // a byte above 0x7F counts as unsigned
        {"fin ", "fin "},
        {"Attention!", "Attention!"},
        {"(voir)", "(voir)"},
        {"tiret-", "tiret-"},
        {"ligne\r\n", "ligne\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DefaultErrorBoxText(c.message), c.shown) << c.message;
}

// An empty message leaves the report's second line empty, but its line break stays.
TEST(StartupErrorText, NamesTheClassTheModuleTheAddressAndTheMessage) {
    const void* address = reinterpret_cast<const void*>(0x4a2f10);
    const struct {
        std::string message;
        std::string end;
    } cases[] = {
        {"Aucun affichage", "Aucun affichage.\r\n"},
        {"Aucun affichage.", "Aucun affichage.\r\n"},
        {"", "\r\n"},
        {"Attention!", "Attention!.\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StartupErrorText("EDisplayError", "QuenloClientTcpLm335", address, c.message),
                  "Exception EDisplayError dans le module QuenloClientTcpLm335 dans 0x4a2f10.\r\n" +
                      c.end);
    }
}

} // namespace
