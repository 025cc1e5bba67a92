// Members, their cards, and which cards carry stored value.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "schema/demo/fillers.h"

namespace kestrane::schema::demo {
namespace {

const std::vector<std::string> kSurnames = {"陳", "林", "黃", "張", "李",
                                            "王", "吳", "劉", "蔡", "楊"};
const std::vector<std::string> kGivenNames = {"志明", "美玲", "淑芬", "建宏", "雅婷",
                                              "家豪", "怡君", "俊傑", "文雄", "冠宇"};

using MemberCards = std::vector<std::pair<std::string, std::string>>;  // (member, card)

// Returns only the members that have a card, paired with it; fillValueCards chooses its cards from
// this list.
MemberCards fillMemberRows(World& w, Sink& sink, Rng& rng) {
  Table member(sink, "MEMBER",
               {"MEMBER_ID", "MEMBER_NAME", "CARD_ID", "JOIN_DATE", "BEFORE_POINT", "BEFORE_AMT",
                "BEFORE_ADDCASH", "BEFORE_CASH"});
  MemberCards memberCards;
  const int year = w.options.year;
  for (long i = 1, n = w.scaled(5000); i <= n; ++i) {
    w.members.push_back(format("M%06ld", i));
    // The card number follows the member number, so members without a card leave gaps: C0000007
    // can only belong to M000007.
    const std::string card = rng.percent(92) ? format("C%07ld", i) : std::string();
    if (!card.empty()) memberCards.emplace_back(w.members.back(), card);
    // Stored value needs a card. Without one the percent test is skipped, so such a member uses
    // fewer draws from the stream.
    const double stored =
        !card.empty() && rng.percent(30) ? static_cast<double>(rng.between(1, 60) * 100) : 0.0;
    // Days stop at 28 so that the date is valid in any month, and the year lies one to five before
    // the data year.
    char joined[32];
    std::snprintf(joined, sizeof joined, "%04d/%02ld/%02ld",
                  year - static_cast<int>(rng.between(1, 5)), rng.between(1, 12),
                  rng.between(1, 28));
    member.add({text(w.members.back()), text(rng.pick(kSurnames) + rng.pick(kGivenNames)),
                textOrNull(card), text(joined),
                rng.percent(3) ? Value{} : num(static_cast<double>(rng.between(0, 500))),
                num(rng.cents(0, 3000000)), num(stored), num(stored)});
  }
  member.flush();
  return memberCards;
}

// Keeps the row, the owner and the pick list in step: a card in valueCards without an owner would
// break the top-ups.
void addValueCard(World& w, Table& vipcard, const std::string& memberId, const std::string& card,
                  double stored) {
  vipcard.add({text(memberId), text(card), text(w.calendar.date(0)), num(stored), num(stored)});
  w.cardOwner[card] = memberId;
  w.valueCards.push_back(card);
}

// Sub-cards: some member cards are also listed here (with their own opening value), and a
// few cards exist only here. Stored value also sits on a share of the plain member cards.
void fillValueCards(World& w, Sink& sink, Rng& rng, const MemberCards& memberCards) {
  Table vipcard(sink, "VIPCARD_SUB",
                {"MEMBER_ID", "SUBCARD_ID", "ISSUE_DATE", "BEFORE_ADDCASH", "BEFORE_CASH"});
  std::vector<size_t> order(memberCards.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Capped at the number of cards, so a small scale cannot run past the end of the list.
  const size_t listed = std::min(order.size(), static_cast<size_t>(w.scaled(300)));
  for (size_t i = 0; i < listed; ++i) {
    // A partial shuffle: each pass swaps a random card from the rest into place i, so no card is
    // listed twice. With 10 cards and i = 3, the partner is one of 3 to 9.
    std::swap(
        order[i],
        order[i + static_cast<size_t>(rng.between(0, static_cast<long>(order.size() - i) - 1))]);
    const auto& [memberId, card] = memberCards[order[i]];
    addValueCard(w, vipcard, memberId, card, static_cast<double>(rng.between(0, 50) * 100));
  }
  for (long i = 1, n = w.scaled(100); i <= n; ++i) {
    // The VC prefix keeps these apart from the member cards, which start with C and a digit.
    const std::string card = format("VC%06ld", i);
    const std::string& memberId = rng.pick(w.members);
    addValueCard(w, vipcard, memberId, card, static_cast<double>(rng.between(0, 30) * 100));
  }
  vipcard.flush();
  // Starts after the listed cards, so none is added twice, and takes every fifth: with 300 listed,
  // places 300, 305, 310. They get no VIPCARD_SUB row.
  for (size_t i = listed; i < order.size(); i += 5) {
    const auto& [memberId, card] = memberCards[order[i]];
    w.cardOwner[card] = memberId;
    w.valueCards.push_back(card);
  }
}

}  // namespace

void fillMembers(World& w, Sink& sink, Rng& rng) {
  // The inner call finishes first, so w.members is full when fillValueCards picks owners from it.
  fillValueCards(w, sink, rng, fillMemberRows(w, sink, rng));
}

}  // namespace kestrane::schema::demo
