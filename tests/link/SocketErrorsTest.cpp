/*
 * Checks the French texts shown for socket error numbers. SocketErrorMessage and
 * LookupErrorMessage are each run over a table of numbers and texts, and the full message is
 * rebuilt here for comparison. SocketError must carry the same message in the exception it
 * returns. The two functions differ for some numbers, so each has its own table.
 */
#include "SocketErrors.h"
#include "ByteText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TextCase {
    int number;
    const char* text; // UTF-8 here, Windows-1252 in the program
};

class SocketErrorTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(SocketErrorTable, MessageHasNumberCrLfAndText) {
    // The fixed part is plain ASCII and has the same bytes in both encodings, so the table's text
    // alone needs converting. An empty text still leaves the CR LF: 10000 gives "Erreur de socket
    // # 10000\r\n".
    const std::string expected = "Erreur de socket # " + std::to_string(GetParam().number) +
                                 "\r\n" + Windows1252(GetParam().text);
    EXPECT_EQ(ByteText(SocketErrorMessage(GetParam().number)), ByteText(expected));
}

// Texts are compared to the last byte, so the blank ending 10035 and the absent full stop of 10066
// are part of what is expected. The last three rows are numbers without a text; 11002 has none
// here but gets one from LookupErrorMessage.
INSTANTIATE_TEST_SUITE_P(
    Rows, SocketErrorTable,
    ::testing::Values(
        TextCase{10004, "Appel système interrompu."}, TextCase{10013, "Accès refusé."},
        TextCase{10035, "L'opération risquerait de bloquer. "},
        TextCase{10037, "Opération déjà en cours."},
        TextCase{10045, "Opération non supportée sur un socket."},
        TextCase{10047, "Famille d'adresse non supportée par la famille de protocole."},
        TextCase{10048, "Adresse déjà utilisée."}, TextCase{10050, "Le réseau est arrêté."},
        TextCase{10052, "Connexion interrompue ou réinitialisée par le réseau."},
        TextCase{10053, "Le logiciel a provoqué l'interruption de la connexion."},
        TextCase{10054, "Connexion réinitialisée par l'homologue (peer)."},
        TextCase{10058, "Envoi ou réception impossible après la fermeture du socket."},
        TextCase{10059, "Références trop nombreuses, attribution impossible."},
        TextCase{10060, "Délai de connexion dépassé."}, TextCase{10061, "Connexion refusée."},
        TextCase{10064, "Hôte arrêté."}, TextCase{10065, "Pas de route vers l'hôte."},
        TextCase{10066, "Répertoire non vide"}, TextCase{11001, "Hôte non trouvé."},
        TextCase{10000, ""}, TextCase{11002, ""}, TextCase{0, ""}));

// SocketError returns the exception rather than throwing it, so its number, message and class name
// can be read directly.
TEST(SocketError, CarriesNumberMessageAndClassName) {
    const ETcpSocketError error = SocketError(10061);
    EXPECT_EQ(error.Number(), 10061);
    EXPECT_EQ(error.Message(), SocketErrorMessage(10061));
    EXPECT_STREQ(error.ClassName(), "ETcpSocketError");
}

class LookupErrorTable : public ::testing::TestWithParam<TextCase> {};

// Every number of the host-not-found family has a text; other numbers keep the window's.
TEST_P(LookupErrorTable, MessageHasNumberCrLfAndText) {
    const std::string expected = "Erreur de socket # " + std::to_string(GetParam().number) +
                                 "\r\n" + Windows1252(GetParam().text);
    EXPECT_EQ(ByteText(LookupErrorMessage(GetParam().number)), ByteText(expected));
}

// 11002 to 11004 tell a name server that did not answer, a lasting failure and a name without an
// IPv4 address apart. 10000 shows that an unknown number still gives the number and CR LF with
// nothing after them.
INSTANTIATE_TEST_SUITE_P(
    Rows, LookupErrorTable,
    ::testing::Values(TextCase{11001, "Hôte non trouvé."},
                      TextCase{11002,
                               "Le serveur de noms n'a pas répondu ; nouvel essai plus tard."},
                      TextCase{11003, "Erreur irrécupérable du serveur de noms."},
                      TextCase{11004, "Nom valide, mais sans adresse IPv4."},
                      TextCase{10055, "Aucun espace tampon disponible."}, TextCase{10000, ""}));

} // namespace
