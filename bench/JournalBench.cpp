// The journal: appending a line must cost the same however long the journal already is, and a
// line must take no more memory than in a bare QPlainTextEdit.

#include "Interleaved.h"
#include "fMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>

#include <malloc.h>
#include <string>

namespace {

// \xE9 is a single Latin-1 byte, and the escape ends there because the p after it is no hex digit.
const std::string Line = ">>> Serveur r\xE9pond -> 21.5";

void Fill(TfrmMain& window, int lines) {
    for (int i = 0; i < lines; ++i)
        window.AppendJournalLine(Line);
}

// Reads the allocator's own count of bytes in allocated blocks rather than the size of the
// process, so a caller can take the difference of two readings as the cost of what it did in
// between.
std::size_t HeapInUse() {
    malloc_trim(0);
    return mallinfo2().uordblks;
}

// Each round adds a line to both journals, so over the 3000 rounds their sizes drift by the same
// small amount and stay far apart.
void BM_JournalAppendAt100kLinesAgainstAt1kLines(benchmark::State& state) {
    TfrmMain shortJournal;
    TfrmMain longJournal;
    shortJournal.show();
    longJournal.show();
    Fill(shortJournal, 1000);
    Fill(longJournal, 100000);
    // Handles the events left over from showing and filling the windows, which would otherwise be
    // able to run inside the timed rounds.
    QApplication::processEvents();
    Interleaved([&] { longJournal.AppendJournalLine(Line); },
                [&] { shortJournal.AppendJournalLine(Line); })
        .Run(state, Interleaved::Goal::AtMost, 1.20);
}

// Line has to be decoded as Latin-1: read as UTF-8, its lone E9 byte would be invalid. Callers
// decode once, ahead of their loops, so the plain widget's figures hold no conversion.
QString ShownLine() {
    return QString::fromLatin1(Line.data(), static_cast<qsizetype>(Line.size()));
}

void Fill(QPlainTextEdit& text, int lines) {
    const QString shown = ShownLine();
    for (int i = 0; i < lines; ++i)
        text.appendPlainText(shown);
}

// Where the growth above comes from: the text document itself, which a bare QPlainTextEdit shows
// as well when it holds as many lines.
void BM_BarePlainTextEditAppendAt100kLinesAgainstAt1kLines(benchmark::State& state) {
    const QString shown = ShownLine();
    QPlainTextEdit shortText;
    QPlainTextEdit longText;
    shortText.show();
    longText.show();
    Fill(shortText, 1000);
    Fill(longText, 100000);
    QApplication::processEvents();
    Interleaved([&] { longText.appendPlainText(shown); }, [&] { shortText.appendPlainText(shown); })
        .Run(state, Interleaved::Goal::AtMost, 1.20);
}

// The journal must cost no more than a bare QPlainTextEdit holding as many lines.
void BM_JournalAppendAgainstBarePlainTextEditAt100kLines(benchmark::State& state) {
    const QString shown = ShownLine();
    TfrmMain window;
    QPlainTextEdit bare;
    window.show();
    bare.show();
    Fill(window, 100000);
    Fill(bare, 100000);
    QApplication::processEvents();
    // The two sides hold equally many lines here, so the ratio shows what the journal adds on top
    // of the widget: 12 us against 10 us gives 1.2, just within the goal.
    Interleaved([&] { window.AppendJournalLine(Line); }, [&] { bare.appendPlainText(shown); })
        .Run(state, Interleaved::Goal::AtMost, 1.20);
}

void BM_JournalMemoryPerLineAgainstBarePlainTextEdit(benchmark::State& state) {
    constexpr int Lines = 20000;
    double ratio = 0;
    for (auto _ : state) {
        TfrmMain window;
        QPlainTextEdit bare;
        window.show();
        bare.show();
        QApplication::processEvents();
        // Read once both widgets exist and are shown, so that the difference holds the added lines
        // and not the windows themselves.
        std::size_t before = HeapInUse();
        Fill(window, Lines);
        QApplication::processEvents();
        const double journal = static_cast<double>(HeapInUse() - before);
        // A fresh reading, because the journal's lines are still allocated and must not be counted
        // again for the plain widget.
        before = HeapInUse();
        Fill(bare, Lines);
        QApplication::processEvents();
        const double plain = static_cast<double>(HeapInUse() - before);
        ratio = journal / plain;
        state.counters["journal_bytes_per_line"] = journal / Lines;
        state.counters["bare_bytes_per_line"] = plain / Lines;
    }
    // There are no times to compare, so the ratio goes straight to Report: 110 bytes a line
    // against 100 gives 1.10, the highest value that meets the goal.
    Interleaved::Report(state, ratio, Interleaved::Goal::AtMost, 1.10);
}

// With a fixed count the library doesn't have to search for one by calling the function again,
// which would repeat the costly filling each time.
BENCHMARK(BM_JournalAppendAt100kLinesAgainstAt1kLines)->Iterations(3000)->UseRealTime();
BENCHMARK(BM_BarePlainTextEditAppendAt100kLinesAgainstAt1kLines)->Iterations(3000)->UseRealTime();
BENCHMARK(BM_JournalAppendAgainstBarePlainTextEditAt100kLines)->Iterations(3000)->UseRealTime();
BENCHMARK(BM_JournalMemoryPerLineAgainstBarePlainTextEdit)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin on construction;
    // offscreen lets the widgets be shown without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
