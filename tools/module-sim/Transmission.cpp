/*
 * Turns a greeting or a reply into the pieces to send, bent by the fault switches, and says what
 * becomes of the connection afterwards. Nothing is sent here: the result is plain data for the
 * sender.
 */
#include "Transmission.h"

#include "SimulatedModule.h"

namespace quenlo::sim {

namespace {

std::vector<std::string> Pieces(const std::string& bytes, std::size_t segmentSize) {
    if (segmentSize == 0) {
        return {bytes};
    }
    std::vector<std::string> pieces;
    // The last piece takes what is left: 10 bytes with a segment size of 4 leave as 4, 4 and 2.
    for (std::size_t at = 0; at < bytes.size(); at += segmentSize) {
        pieces.push_back(bytes.substr(at, segmentSize));
    }
    return pieces;
}

} // namespace

Transmission GreetingTransmission(const FaultSwitches& faults) {
    Transmission transmission;
    if (!faults.noGreeting) {
        transmission.pieces =
            Pieces(std::string(SimulatedModule::Greeting) + LineEnd, faults.segmentSize);
    }
    if (faults.closeAfterGreeting) {
        transmission.after = AfterSending::Close;
    }
    return transmission;
}

Transmission ReplyTransmission(const std::string& reply, const FaultSwitches& faults) {
    switch (faults.answerMode) {
    case AnswerMode::Silent:
        return {};
    case AnswerMode::CloseInstead:
        return {{}, AfterSending::Close};
    case AnswerMode::ResetInstead:
        return {{}, AfterSending::Reset};
    case AnswerMode::Reply:
        break;
    }
    std::string line = reply;
    if (faults.nulInReply) {
        line += '\0';
        line += AfterNul;
    }
    // Counted before the line end: a 20-byte reply gets 19,980 fill characters and makes 20,002
    // bytes with its CR LF. The extra line, if asked, comes on top.
    if (faults.longReply && line.size() < LongReplyBytes) {
        line.append(LongReplyBytes - line.size(), '#');
    }
    line += LineEnd;
    if (faults.extraLine) {
        line += std::string(ExtraLine) + LineEnd;
    }
    return {Pieces(line, faults.segmentSize)};
}

std::string Transmission::Bytes() const {
    std::string bytes;
    for (const auto& piece : pieces)
        bytes += piece;
    return bytes;
}

} // namespace quenlo::sim
