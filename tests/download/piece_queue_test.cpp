// The queue that hands an archive's pieces to its connections: in file order, a piece given up
// coming back in its place, and an end that comes only when nothing is left and nobody holds a
// piece, or when the download stops.
#include "download/piece_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using Pieces = std::vector<PartRange>;

// "0-9 10-19": the pieces as a failure shows them.
std::string shown(const Pieces& pieces) {
  std::string text;
  for (const PartRange& piece : pieces) {
    if (!text.empty()) text += ' ';
    text += std::to_string(piece.first) + "-" + std::to_string(piece.last);
  }
  return text;
}

std::string shown(const std::optional<PartRange>& piece) {
  return piece ? shown(Pieces{*piece}) : "nothing";
}

// A connection asking for its next piece on a thread of its own. A wait that never ends fails
// the test within seconds instead of hanging it: the thread is then asked to stop.
class Connection {
 public:
  explicit Connection(PieceQueue& queue)
      : thread_([this, &queue](std::stop_token stop) { answer_.set_value(queue.next(stop)); }) {}

  std::optional<PartRange> next() {
    if (got_.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the connection is still waiting for a piece";
      thread_.request_stop();
    }
    return got_.get();
  }

  // Asks the connection's own stop, as a download's stop asks every connection.
  void stop() { thread_.request_stop(); }

 private:
  std::promise<std::optional<PartRange>> answer_;
  std::future<std::optional<PartRange>> got_ = answer_.get_future();
  std::jthread thread_;
};

constexpr PartRange kA{0, 9}, kB{10, 19}, kC{20, 29}, kD{30, 39}, kE{40, 49};

// The pieces taken first, the rests given back in the order their connections broke off, and
// the order in which the queue hands out what is left: file order, whoever gave back first.
TEST(PieceQueueTest, HandsOutWhatIsLeftInFileOrderWhateverOrderItCameBackIn) {
  struct Case {
    std::string label;
    std::size_t taken;  // pieces handed out before anything comes back
    Pieces given_back;  // in this order
    Pieces handed_out;  // what the queue hands out then, in this order
  };
  const std::vector<Case> cases = {
      {"nothing given back", 0, {}, {kA, kB, kC, kD, kE}},
      {"the rest of the first piece goes before all the others",
       1,
       {{3, 9}},
       {{3, 9}, kB, kC, kD, kE}},
      {"the rest of the second piece goes before the third", 2, {{15, 19}}, {{15, 19}, kC, kD, kE}},
      {"a later rest given back first still comes after an earlier one",
       3,
       {{25, 29}, {5, 9}, {12, 19}},
       {{5, 9}, {12, 19}, {25, 29}, kD, kE}},
      {"an earlier rest given back first stays before a later one",
       2,
       {{5, 9}, {15, 19}},
       {{5, 9}, {15, 19}, kC, kD, kE}},
      {"every piece out, given back last first",
       5,
       {{45, 49}, {35, 39}, {25, 29}, {15, 19}, {5, 9}},
       {{5, 9}, {15, 19}, {25, 29}, {35, 39}, {45, 49}}},
      {"the last piece's rest, with nothing else left", 5, {{48, 49}}, {{48, 49}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PieceQueue queue({kA, kB, kC, kD, kE}, 0);
    const std::stop_token no_stop;
    for (std::size_t i = 0; i < c.taken; ++i) ASSERT_TRUE(queue.next(no_stop));
    for (const PartRange& rest : c.given_back) queue.put_back(rest);
    Pieces handed_out;
    for (std::size_t i = 0; i < c.handed_out.size(); ++i) {
      auto piece = queue.next(no_stop);
      ASSERT_TRUE(piece) << "after " << shown(handed_out);
      handed_out.push_back(*piece);
    }
    EXPECT_EQ(shown(handed_out), shown(c.handed_out));
    // Every piece held is done with: the queue has ended, and says so to the next who asks.
    const std::size_t held = c.taken - c.given_back.size() + c.handed_out.size();
    for (std::size_t i = 0; i < held; ++i) queue.done();
    EXPECT_EQ(shown(Connection(queue).next()), "nothing");
  }
}

// A connection that finds nothing to take while another holds a piece waits for it: the piece
// may come back, and if it does not, the queue ends.
TEST(PieceQueueTest, WithNothingLeftAConnectionWaitsForThePiecesOthersHold) {
  {
    SCOPED_TRACE("the piece held comes back");
    PieceQueue queue({kA}, 0);
    ASSERT_EQ(shown(queue.next({})), shown(kA));
    Connection waiting(queue);
    queue.put_back({4, 9});
    EXPECT_EQ(shown(waiting.next()), "4-9");
  }
  {
    SCOPED_TRACE("the probe's piece, held from the start, is done with");
    PieceQueue queue({}, 1);
    Connection waiting(queue);
    queue.done();
    EXPECT_EQ(shown(waiting.next()), "nothing");
  }
  {
    SCOPED_TRACE("nothing left and nobody holding a piece");
    PieceQueue queue({}, 0);
    EXPECT_EQ(shown(Connection(queue).next()), "nothing");
  }
}

// A download that ends stops its queue: nothing more is handed out, and whoever waits stops.
TEST(PieceQueueTest, AStoppedQueueHandsOutNothingAndEndsEveryWait) {
  {
    SCOPED_TRACE("pieces left");
    PieceQueue queue({kA, kB}, 0);
    queue.stop();
    EXPECT_EQ(shown(queue.next({})), "nothing");
  }
  {
    SCOPED_TRACE("a connection waiting");
    PieceQueue queue({}, 1);
    Connection waiting(queue);
    queue.stop();
    EXPECT_EQ(shown(waiting.next()), "nothing");
  }
  {
    SCOPED_TRACE("the connection's own stop");
    PieceQueue queue({}, 1);
    Connection waiting(queue);
    waiting.stop();
    EXPECT_EQ(shown(waiting.next()), "nothing");
  }
}

}  // namespace
}  // namespace fetchwell
