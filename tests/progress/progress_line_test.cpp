// The live progress line, on a clock the test turns by hand: what a terminal and a log receive at
// each moment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProgressLine.h"

namespace {

using qz::tools::ProgressLine;
using qz::tools::ProgressOutput;

struct Screen {
    double now = 100;  // any start: only differences count
    std::vector<std::string> writes;

    ProgressOutput Output(bool terminal, int columns = 0) {
        ProgressOutput output;
        output.write = [this](std::string_view text) { writes.emplace_back(text); };
        output.seconds = [this] { return now; };
        output.terminal = terminal;
        output.columns = columns;
        return output;
    }
    std::string All() const {
        std::string all;
        for (const std::string& text : writes) all += text;
        return all;
    }
};

TEST(ProgressLine, counts_and_times_read_as_a_person_reads_them) {
    struct Case {
        uint64_t count;
        const char* text;
    };
    for (const Case& test :
         {Case{0, "0"}, Case{999, "999"}, Case{1'000, "1,000"}, Case{1'000'400, "1,000,400"},
          Case{12'345'678'901, "12,345,678,901"}}) {
        EXPECT_EQ(qz::tools::GroupedCount(test.count), test.text);
    }
    struct Time {
        double seconds;
        const char* text;
    };
    for (const Time& test :
         {Time{0, "0.0 s"}, Time{0.99, "0.9 s"}, Time{59.96, "59.9 s"}, Time{60, "1:00"},
          Time{754.5, "12:34"}, Time{3723, "1:02:03"}, Time{-1, "0.0 s"}}) {
        EXPECT_EQ(qz::tools::ClockTime(test.seconds), test.text) << test.seconds;
    }
}

// On a terminal: named at once, drawn again in place at most ten times a second however often the
// count comes, and ended by one final line.
TEST(ProgressLine, a_terminal_gets_one_line_redrawn_at_most_ten_times_a_second) {
    Screen screen;
    {
        ProgressLine line(screen.Output(true));
        line.Begin("HD:Work Log");
        screen.now += 1.0;  // reading the file
        line.Update(0, 1'000'000);
        for (int step = 1; step <= 40; ++step) {
            screen.now += 0.03125;  // a count every 1/32 s: only every fourth may be drawn
            line.Update(static_cast<uint64_t>(step) * 4'096, 1'000'000);
        }
        screen.now += 0.5;
        line.Update(1'000'000, 1'000'000);
        line.End();
    }
    ASSERT_EQ(screen.writes.size(), 14u) << screen.All();
    EXPECT_EQ(screen.writes[0], "\rHD:Work Log: starting\x1b[K");
    EXPECT_EQ(screen.writes[1], "\rHD:Work Log: 0 of 1,000,000 records (0%), 1.0 s elapsed\x1b[K");
    // 16,384 records in 1/8 s since the first count.
    EXPECT_EQ(screen.writes[2],
              "\rHD:Work Log: 16,384 of 1,000,000 records (1%), 131,072/s, 1.1 s elapsed, 7.5 s "
              "left\x1b[K");
    for (size_t i = 1; i + 1 < screen.writes.size(); ++i) {
        EXPECT_EQ(screen.writes[i].rfind("\rHD:Work Log: ", 0), 0u) << i;
        EXPECT_EQ(screen.writes[i].find('\n'), std::string::npos) << i;
    }
    EXPECT_EQ(screen.writes.back(),
              "\rHD:Work Log: 1,000,000 records in 2.7 s (363,636/s)\x1b[K\n");
}

// Off a terminal nothing is drawn over: a plain line every ten seconds and the final line, no
// control character anywhere.
TEST(ProgressLine, a_log_gets_plain_lines_every_ten_seconds_and_the_final_line) {
    Screen screen;
    ProgressLine line(screen.Output(false));
    line.Begin("records\x1b[2J\r\n.def");  // a file name may hold any byte but a slash
    for (int second = 0; second <= 25; ++second) {
        line.Update(static_cast<uint64_t>(second) * 1'000, 0);
        screen.now += 1;
    }
    line.End();
    EXPECT_EQ(screen.All(),
              "records?[2J??.def: 10,000 records, 1,000/s, 10.0 s elapsed\n"
              "records?[2J??.def: 20,000 records, 1,000/s, 20.0 s elapsed\n"
              "records?[2J??.def: 25,000 records in 26.0 s (962/s)\n");
    for (char c : screen.All()) {
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    }
}

TEST(ProgressLine, a_run_without_records_or_that_failed_leaves_no_count_behind) {
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "log");
        Screen screen;
        ProgressLine line(screen.Output(terminal));
        line.Begin("form.def");  // definitions only: no count comes
        screen.now += 3;
        line.End();
        line.Begin("records.def");
        line.Update(0, 9'000);
        screen.now += 11;
        line.Update(4'096, 9'000);
        line.Abandon();
        line.End();  // after Abandon: nothing more
        if (terminal) {
            EXPECT_EQ(screen.All(),
                      "\rform.def: starting\x1b[K\r\x1b[K"
                      "\rrecords.def: starting\x1b[K"
                      "\rrecords.def: 4,096 of 9,000 records (45%), 372/s, 11.0 s elapsed, 13.1 s "
                      "left\x1b[K\r\x1b[K");
        } else {
            EXPECT_EQ(screen.All(),
                      "records.def: 4,096 of 9,000 records (45%), 372/s, 11.0 s elapsed, 13.1 s "
                      "left\n");
        }
    }
}

// A line wider than the terminal would wrap, and the carriage return would redraw only its last
// row: it is cut to the width.
TEST(ProgressLine, the_live_line_is_cut_to_the_terminal_width) {
    Screen screen;
    ProgressLine line(screen.Output(true, 40));
    line.Begin("a form with a rather long name indeed");
    screen.now += 1;
    line.Update(5'000, 1'000'000);
    ASSERT_EQ(screen.writes.size(), 2u);
    for (const std::string& text : screen.writes) {
        EXPECT_EQ(text.size(), 1 + 39 + 3u) << text;  // CR, the text, the erase
    }
    screen.now += 1;
    line.End();
    EXPECT_EQ(screen.writes.back(),
              "\ra form with a rather long name indeed: 5,000 records in 2.0 s (2,500/s)\x1b[K\n");
}

}  // namespace
