// Members' stored value and points: top-ups of the value cards, and points used outside the
// till.
#include <string>
#include <vector>

#include "schema/demo/fillers.h"

namespace kestrane::schema::demo {
namespace {

void fillTopUps(World& w, Sink& sink, Rng& rng) {
  const Calendar& cal = w.calendar;
  Table m(sink, "ADDCASH_MASTER",
          {"MASTERBILLID", "BILL_DATE", "STOCK_ID", "MEMBER_ID", "TOT_CASH"});
  Table s(sink, "ADDCASH_SUB", {"MASTERBILLID", "ITEM_NO", "BILL_DATE", "SUBCARD_ID", "ADD_CASH"});
  BillNumbers numbers(cal, "AC");
  // 1000 is listed twice so that it comes up twice as often as each other amount.
  const std::vector<long> amounts = {500, 1000, 1000, 2000, 3000, 5000};
  for (int day : cal.documentDays(rng, w.scaled(1500))) {
    const std::string id = numbers.next(day);
    const std::string& card = rng.pick(w.valueCards);
    // fillMembers records an owner for every card it puts in valueCards, so the masters must be
    // filled before this lookup.
    const std::string& memberId = w.cardOwner[card];
    double sum = 0;
    // One bill in ten has a second line with a card of its own draw; the bill's member stays the
    // owner of the first card.
    for (long k = 1, n = rng.percent(10) ? 2 : 1; k <= n; ++k) {
      const std::string& topped = k == 1 ? card : rng.pick(w.valueCards);
      const double cash = static_cast<double>(rng.pick(amounts));
      sum += cash;
      s.add({text(id), integer(k), text(cal.date(day)), text(topped), num(cash)});
    }
    // Written after the lines because it carries their sum: top-ups of 500 and 2000 give 2500.
    m.add({text(id), text(cal.date(day)), text(w.stockId(w.stockOf(rng, w.region(rng)))),
           text(memberId), num(sum)});
  }
  m.flush();
  s.flush();
}

// Gifts and vouchers; this record is never purged.
void fillPointsUsed(World& w, Sink& sink, Rng& rng) {
  const Calendar& cal = w.calendar;
  Table used(sink, "MEMPOINT_USED", {"MEMBER_ID", "SAL_DATE", "MASTERBILLID", "U_POINT", "REMARK"});
  BillNumbers numbers(cal, "MU");
  const std::vector<std::string> remarks = {"兌換禮品", "折抵消費", "活動扣點"};
  // Points go in tens, from 10 to 300 per record.
  for (int day : cal.documentDays(rng, w.scaled(1000)))
    used.add({text(rng.pick(w.members)), text(cal.date(day)), text(numbers.next(day)),
              num(static_cast<double>(rng.between(1, 30) * 10)), text(rng.pick(remarks))});
  used.flush();
}

}  // namespace

// Needs the members and value cards from fillMasters. Top-ups draw first from the shared stream,
// so changing them also changes the points used.
void fillMemberValue(World& w, Sink& sink) {
  Rng rng = w.stream(Stream::memberValue);
  fillTopUps(w, sink, rng);
  fillPointsUsed(w, sink, rng);
}

}  // namespace kestrane::schema::demo
