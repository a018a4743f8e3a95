#include "SocketErrors.h"

#include <array>
#include <utility>

namespace {

// Texts are Windows-1252; a literal is split where an accented byte precedes a hex digit.
const std::array<std::pair<int, const char*>, 39> errorTexts{{
    {WSAEINTR, "Appel syst\xE8me interrompu."},
    {WSAEBADF, "Nombre de fichiers incorrect."},
    {WSAEACCES, "Acc\xE8s refus\xE9."},
    {WSAEFAULT, "Adresse incorrecte."},
    {WSAEINVAL, "Argument incorrect."},
    {WSAEMFILE, "Trop de fichiers ouverts."},
    {WSAEWOULDBLOCK, "L'op\xE9ration risquerait de bloquer. "},
    {WSAEINPROGRESS, "Op\xE9ration en cours."},
    {WSAEALREADY, "Op\xE9ration d\xE9j\xE0 en cours."},
    {WSAENOTSOCK, "Op\xE9ration socket sur cible non-socket."},
    {WSAEDESTADDRREQ, "Adresse de destination requise."},
    {WSAEMSGSIZE, "Message trop long."},
    {WSAEPROTOTYPE, "Type de protocole inappropri\xE9 pour le socket."},
    {WSAENOPROTOOPT, "Option de protocole incorrecte."},
    {WSAEPROTONOSUPPORT, "Protocole non support\xE9."},
    {WSAESOCKTNOSUPPORT, "Type de socket non support\xE9."},
    {WSAEOPNOTSUPP, "Op\xE9ration non support\xE9"
                    "e sur un socket."},
    {WSAEPFNOSUPPORT, "Famille de protocole non support\xE9"
                      "e."},
    {WSAEAFNOSUPPORT, "Famille d'adresse non support\xE9"
                      "e par la famille de protocole."},
    {WSAEADDRINUSE, "Adresse d\xE9j\xE0 utilis\xE9"
                    "e."},
    {WSAEADDRNOTAVAIL, "Impossible d'affecter l'adresse requise."},
    {WSAENETDOWN, "Le r\xE9seau est arr\xEAt\xE9."},
    {WSAENETUNREACH, "Le r\xE9seau est inaccessible."},
    {WSAENETRESET, "Connexion interrompue ou r\xE9initialis\xE9"
                   "e par le r\xE9seau."},
    {WSAECONNABORTED, "Le logiciel a provoqu\xE9 l'interruption de la connexion."},
    {WSAECONNRESET, "Connexion r\xE9initialis\xE9"
                    "e par l'homologue (peer)."},
    {WSAENOBUFS, "Aucun espace tampon disponible."},
    {WSAEISCONN, "Socket d\xE9j\xE0 connect\xE9."},
    {WSAENOTCONN, "Le socket n'est pas connect\xE9."},
    {WSAESHUTDOWN, "Envoi ou r\xE9"
                   "ception impossible apr\xE8s la fermeture du socket."},
    {WSAETOOMANYREFS, "R\xE9"
                      "f\xE9rences trop nombreuses, attribution impossible."},
    {WSAETIMEDOUT, "D\xE9lai de connexion d\xE9pass\xE9."},
    {WSAECONNREFUSED, "Connexion refus\xE9"
                      "e."},
    {WSAELOOP, "Trop de niveaux de liens symboliques."},
    {WSAENAMETOOLONG, "Nom de fichier trop long."},
    {WSAEHOSTDOWN, "H\xF4te arr\xEAt\xE9."},
    {WSAEHOSTUNREACH, "Pas de route vers l'h\xF4te."},
    {WSAENOTEMPTY, "R\xE9pertoire non vide"},
    {WSAHOST_NOT_FOUND, "H\xF4te non trouv\xE9."},
}};

// The host-not-found family beyond the window's table.
const std::array<std::pair<int, const char*>, 3> lookupTexts{{
    {WSATRY_AGAIN, "Le serveur de noms n'a pas r\xE9pondu ; nouvel essai plus tard."},
    {WSANO_RECOVERY, "Erreur irr\xE9"
                     "cup\xE9rable du serveur de noms."},
    {WSANO_DATA, "Nom valide, mais sans adresse IPv4."},
}};

} // namespace

// Searches the small look-up table first and leaves other numbers to SocketErrorMessage(). So
// 11002 gets its name server text here, while SocketErrorMessage(11002) ends after the CR LF;
// 11001 has its text in the main table and reads the same from both.
std::string LookupErrorMessage(int number) {
    for (const auto& [tableNumber, text] : lookupTexts) {
        if (tableNumber == number)
            return "Erreur de socket # " + std::to_string(number) + "\r\n" + text;
    }
    return SocketErrorMessage(number);
}

// A linear search is enough for a table this short, and each number occurs in it once, so the
// order of the entries does not affect the result.
std::string SocketErrorText(int number) {
    for (const auto& [tableNumber, text] : errorTexts) {
        if (tableNumber == number)
            return text;
    }
    // SocketErrorMessage() appends this result as it is, so an unknown number still gives a usable
    // first line.
    return {};
}

std::string SocketErrorMessage(int number) {
    return "Erreur de socket # " + std::to_string(number) + "\r\n" + SocketErrorText(number);
}

// Expects a number that has already been translated. A raw errno value would be shown as it stands
// and find no text, since the table's numbers start at 10004.
ETcpSocketError SocketError(int number) {
    return ETcpSocketError(number, SocketErrorMessage(number));
}

LinkFailure SocketFailure(int number) {
    return {number, SocketErrorMessage(number)};
}

LinkFailure LookupFailure(int number) {
    return {number, LookupErrorMessage(number)};
}
