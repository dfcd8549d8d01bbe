// The seeded days of the back-office benchmarks stored twice: into the shop
// template's tables as the program keeps them, and into a SQLite peer's
// tables of the same rows and indexes.
#pragma once

#include <sqlite3.h>

#include <string>

#include "app/backoffice/testing/dan_zakljucka.h"
#include "bench/shop_template.h"

namespace korvex::bench {

// "yyyy-mm-dd", as the peer keeps a date.
std::string BesediloDatuma(korvex::testing::TDatumDneva D);

// The bills and their lines, the articles, groups, customers, sellers,
// payment kinds and coupons of D into the template's tables. Aborts when a
// table does not take its rows.
void ZasejiDni(TShopTemplate& Shop, const korvex::testing::TDanZakljucka& D);

// The same rows into Db's tables of those names, made here with their
// indexes, in one transaction.
void ZasejiDniSqlite(sqlite3* Db, const korvex::testing::TDanZakljucka& D);

}  // namespace korvex::bench
