# The slowest test cases and their seconds on two busy cores under the
# sanitizers, read when CTest makes the entries of each test binary
# (KorvexTestEntries.cmake). Each case named here runs in a CTest entry of its
# own, named like the case; CTest starts entries in falling COST, so that a
# long case never starts last and holds the run while the other cores idle (a
# fresh build tree has no timings of its own yet). Pairs: a regular
# expression for the case names, its cost. The first that matches counts. Add
# a case here when it takes more than a few seconds, or when a fixture or a
# property of its own must name its entry.
set(KORVEX_TEST_COSTS
  "^StorageAcceptance[.]" 200
  "^FilterOptimizerDifferential[.]IndexedSetsEqualRecordByRecordSetsAsBuilt" 85
  "^FilterOptimizerDifferential[.]" 70
  "^CommitJournal[.]AKilledCommit" 45
  "^CommitJournal[.]AReader" 35
  # Its cases wait for the certificates that this case makes: the fixture of
  # platform/fiscal names its entry, so it keeps an entry of its own.
  "^FiscalCertificatesSetup[.]" 110
  "^CursorFilterEquivalence[.]" 30
  "^TableCopy[.]OptimiseRewritesTenThousand" 37
  "^RemoteCursorServerTest[.]TenThousandRecords" 35
  # A server child and 150 statements of nine users, or 85 statements that
  # name tables by paths, over loopback.
  "^ShopSqlRights[.]" 6
  "^ShopSqlFiles[.]ATableNameWithAPath" 4
  "^SearchBlobFilterRequestsTest[.]ABlobPastTheMessageLimit" 15
  "^CursorRequestsTest[.]ReadingAheadStopsWhereTheReplyWouldPassTheMessageLimit" 8
  "^TableRequestsServerTest[.]AStreamLargerThanAMessage" 8
  "^DatabaseBackupRecords[.]EditedTables" 37
  "^LocateDifferential[.]" 12
  "^JoinDifferential[.]" 25
  "^CrossTableConditions[.]FromOrderDoesNotChangeAChainsRows" 6
  # A 100,000-item IN list parsed, verified and run, and one item more
  # parsed and refused; SQLite runs the list too.
  "^BoundedWork[.]InListsUpToTheLimitRunAndLongerOnesAreRefused" 12
  # Five statements aborted, each followed by a forked peer's inserts.
  "^AbortedWork[.]" 7
  "^Regions/UpgradeMutationSweep[.]" 25
  "^TableAlter[.]EachKindOfChange" 27
  "^CenikImportTest[.]ThreeThousandArticles" 68
  # A started sales screen and thirteen codes, each on a new bill.
  "^CodeEntryTest[.]CodesTypedWithEnterAddTheArticlesTheyName" 12
  "^CenikImportTest[.]FailuresLeaveBothTablesAsTheyWere" 42
  # Four tills in forked children store 100 bills, one after another.
  "^DocumentStorageTest[.]FourTillsNumberEveryBillOnce" 95
  "^DocumentStorageTest[.]TheNextNumberOfAKindAndYear" 10
  "^ShraniDokumentTest[.]TheBillBecomesItsRows" 7
  # A started main window and six articles saved through the entry window,
  # one of them with its group chosen in the goods-group list.
  "^ArtikliTest[.]SavingStoresWhatTheWindowShowsAndBringsTheListInLine" 7
  # A started main window and six compositions, each opened through the
  # article list and its entry window, searched, typed and read back.
  "^OknaArtiklaTest[.]ACompositionIsReplacedWholeOrNotAtAll" 7
  # A started main window, four customers saved or edited through the entry
  # window and both windows drawn at two screen sizes.
  "^StrankeTest[.]SavingStoresWhatTheWindowShowsAndBringsTheListInLine" 7
  "^DocumentStorageTest[.]AKilledTillLeavesNoRowOfItsBill" 6
  # Five starts of the sales screen over as many Resolucija.txt files, and a
  # button reset.
  "^GridGeometryTest[.]StartUpAndFittingOverEachFile" 12
  # Two processes, each on a screen of its own size, start the sales screen.
  "^GridScreenSizes[.]EveryVisibleControlOfTheFittedScreenLiesOnIt" 11
  # The button reset of a subgroup of 320 articles, paged through.
  "^ArticleGridTest[.]AfterTheResetOfALargeSubgroupEveryArticleIsReached" 7
  # A started sales screen and ten receipts laid out, one bill each.
  "^ReceiptLayoutTest[.]TheSummaryOfATableOfBills" 6
  "^DocumentStorageTest[.]AKilledClosingLeavesNoRowOfItsBill" 6
  # A started sales screen closing four to seven bills on encrypted tables.
  "^BillClosingTest[.]RefusalsWriteNothingAndKeepTheBill" 8
  "^BillClosingTest[.]PaymentColumnsOfEachRoad" 8
  "^BillClosingTest[.]TheStoredBillItsFiscalRecordReceiptsAndCopies" 7
  "^BillClosingTest[.]AFailedClosingIsPressedAgain" 5
  "^ZakljucekRacunaTest[.]PaymentLinesReconcileAndTheFinishStoresThem" 10
  "^ZakljucekRacunaTest[.]ARefusedClosingLeavesTheBillAsItWas" 6
  # A private print server and a started sales screen printing four
  # kitchen orders, each read back from its captured PDF.
  "^KitchenOrderTest[.]TheOrdersOnTheKitchenPrinter" 6
  # Two tills in forked children meet on a table twice, the second held a
  # second each time on the first's transaction.
  "^RestaurantTablesTest[.]TwoTillsOnOneTableBillEachLineOnce" 7
  # A started sales screen, the table map opened five times over it.
  "^MizeTest[.]RoomsTablesAndTheBillOnTheMap" 5
  # A private print server and a started sales screen parking one bill.
  "^MizeTest[.]AParkedBillGoesToTheKitchen" 5
  # A till in a forked child per step of a commit, killed there, parking a
  # bill and taking a table (seventeen children).
  "^RestaurantTablesTest[.]ATillKilledWhileItWritesLeavesTheTablesWholeOldOrWholeNew" 8
  # A started sales screen and a forked till parking three times, once held
  # half a second on the map's switching off.
  "^MizeTest[.]AnotherTillsLinesAreNeitherHiddenNorLeftUnbilled" 5
  # A started sales screen in fiscal mode with the built library against the
  # HTTPS test service: a confirmed bill, nine refused attempts, a refused
  # update of the mark, a reprint.
  "^BillClosingFiscalTest[.]TheMarkAndTheConfirmationOfAClosedBill" 14
  # The fiscal records window against the HTTPS test service: a confirmed
  # record and two refused nine times each, every attempt signed by the
  # built library.
  "^DavcnoPotrjevanjeTest[.]ConfirmsTheUnconfirmedRecordsLater" 17
  # A whole sale on the started sales screen: nine refused sends, the
  # display on a pseudo-terminal, the drawer and the receipt on a private
  # print server read back through pdftoppm and zbarimg, the later
  # confirmation and TableAudit.
  "^WholeSaleTest[.]FromTheGridToTheReceiptAndItsLaterConfirmation" 13
  # A started sales screen whose document menu cancels, copies and changes
  # bills that the closing stored: three to six closings each, one of them
  # in fiscal mode against the HTTPS test service.
  "^DokumentMeniTest[.]AStornoCancelsTheBillInANewOne" 12
  "^DokumentMeniTest[.]TheCustomerEntriesAndTheCopyOfADeliveryNote" 6
  "^DokumentMeniTest[.]AChangeOfPaymentKeepsEveryStoredAmount" 5
  "^DokumentMeniTest[.]AFiscalStornoAndACopy" 6
  # Two starts over a folder whose fiscal records are restructured.
  "^StartupSchema[.]AStampedFolderWithTheNarrowMarkSourceIsWidenedOnce" 7
  # Cases that mostly wait (on peers, servers, time limits): started early,
  # they overlap the rest instead of ending a shared entry late.
  "^ServerSessionThreads[.]FiftyClients" 16
  "^AdminServerThreads[.]SessionsStayConsistent" 15
  "^CursorFilterWriters[.]OneBatchHoldsThePeerOff" 12
  "^CursorFilterWriters[.]ABatchedBuildLetsThePeerAppend" 10
  "^RepairCache[.]VerifyAndRepairGiveTheSameLines" 10
  "^RemoteTimeouts[.]AStallingServerEndsAfterOneRetry" 9
  "^RecordEditing[.]TenThousandInserts" 25
  "^FieldValues[.]KeysKeepTheOrderOfValues" 5
  "^TableFileMutation[.]" 20
  "^RecordEditingWriters[.]" 19
  "^TableStreamChanges[.]TruncatedAndDamaged" 17
  "^FiscalSender[.]FailuresComeBack" 17
  "^IndexDamageSweep[.]" 16
  "^CursorBlobWrite[.]Soak" 15
  "^IndexFileMutation[.]" 15
  "^SoundTableRepair[.]" 15
  "^KeyRangeCases[.]" 12
  "^TableAlter[.]" 10
  "^FtpClientRoundTrip[.]" 12
  "^CursorLocksKeyedReader[.]" 12
  "^FiscalLibraryCalls[.]" 12
  "^Regions/TableRepairSweepRegion[.]" 10
  "^SqlAppStatements[.]EveryPrefix" 10
  "^CursorBlobDamageSweep[.]" 10
  "^ZBarCodeTest[.]" 8
  "^FilterOptimizerReads[.]" 9
  "^DateTime[.]EveryDayRoundTrips" 9
  "^OldReadersUnderDamage[.]" 9
  "^TableAlterUnique[.]" 8
  # Their cases take a few hundredths of a second each after the suite's
  # set-up of about two seconds (see the suites below).
  "^PositioningModel[.]" 1
  "^IndexNavigationModel[.]" 1
  "^TextImportHostile[.]" 8
  # The daily closing's suites store their busy day once per process.
  "^ZakljucekUbitTest[.]AClosingKilled" 30
  "^ZakljucekUbitTest[.]" 8
  "^ZakljucekBlagajneTest[.]" 6
  # The closing's print: a busy day's closing and PDFs read back, two
  # closings per hiding case, the print server's jobs.
  "^IzpisZakljuckaTest[.]TheWideLayoutOfABusyDay" 8
  "^IzpisZakljuckaTest[.]TheClosingPrints" 8
  "^IzpisZakljuckaTest[.]TheVatSplitIsHidden" 9
  "^IzpisZakljuckaTest[.]" 3
  # The turnover report: a started main window and a private print server,
  # six reports printed and read back.
  "^PorociloPrometaTest[.]TheMenuPrints" 10
  "^PorociloPrometaTest[.]" 4
  # The working-time list: a started main window over a month of attendance,
  # every period and employee button; its print read back from the print
  # server's PDFs, and eight prepared and rendered layouts.
  "^DelovniCasTest[.]DurationsTotals" 9
  "^IzpisUrTest[.]" 9
  # The article reports: seven printed and read back, then the layouts.
  "^PorociloArtiklovTest[.]TheMenuPrints" 14
  "^PorociloArtiklovTest[.]" 5
  # Whole-table work killed in forked children: per operation a 1,000-row
  # table, the work run whole once and killed four times, each round audited.
  "^Operations/TableReplacementKillOf[.]" 7
  "^TableReplacementKill[.]AKilledCreation" 2
  "^TableReplacementKill[.]ADeleteOrRename" 12
  # The e-mail window over a started main window and the mail peers: the
  # document's message, and six rows of copies, each message read back by
  # the oracle.
  "^ElektronskaPostaTest[.]TheDocumentGoesToTheCustomer" 5
  "^ElektronskaPostaTest[.]TheCopiesGoToAccountingAndManagement" 6
  # The document list over a started main window: every kind and period
  # button, the period dialog and three searches on the keypad; the content
  # of three bills, the window painted at both screen sizes and the real
  # document menu twice.
  "^SeznamDokumentovTest[.]KindsPeriods" 6
  "^SeznamDokumentovTest[.]" 4
  # The built program killed three times in its first start and once in the
  # upgrade's reindex of a Pozicije of 16,384 rows, each next start run to
  # its end and every table audited; three starts with a cut index offered
  # the repair.
  "^ProgramKilled[.]" 55
  "^StartupSchema[.]ATableWhoseIndexDoesNotReadIsNamedAndItsRepairOffered" 12
  # The general menu over a started main window, with a private print server
  # and the FTP peer made once per suite: the Z report answered three ways,
  # and the list of closings over a seeded month with a reprint and an
  # export read back; the entries' windows opened one after another.
  "^SplosniMeniTest[.]TheZReport" 8
  "^SplosniMeniTest[.]TheListOfClosings" 8
  "^SplosniMeniTest[.]" 3
  "^SplosniMeniVnosiTest[.]" 6)

# Entries that mostly wait: on a peer's time limit, a server's sweep or
# timer, a lock held by a peer. Each used under half a core over its run
# (CPU seconds, children included, against wall seconds, on two cores):
# the shared entries of the server's and the admin server's binaries
# 15.6 of 39.4 and 2.3 of 12.2, the user interface's 1.8 of 7.7, the remote
# client's threads 0.3 of 2.3, the silent fiscal server 0.6 of 10.5, the
# stalling remote server 0.2 of 6.2, the filter writers 3.7 of 9.9, the FTP
# round trip 1.6 of 4.6. They take none of the run's cores
# (tools/run-tests): up to two of them run beside the busy entries instead of
# leaving a core idle while they wait. Patterns on the entry's name: a case
# of its own, or "<binary>/" for the shared entries of a binary.
set(KORVEX_TEST_WAITING
  "^engine_server_tests/"
  "^engine_server_admin_tests/"
  "^platform_ui_tests/"
  "^engine_core_remote_threads_tests/"
  "^FiscalLibraryCalls[.]SilentServer"
  "^RemoteTimeouts[.]"
  "^CursorFilterWriters[.]"
  "^FtpClientRoundTrip[.]")

# Suites whose named cases share entries instead of taking one each, and
# how many. Pairs: the suite, its entries ("<suite>.*" when one,
# "<suite>.*/<p>-of-<n>" when more); each entry's cost is the sum of its
# cases'. The cases run in GoogleTest's order, as in a run of the whole
# binary.
# - Suites that build their table once per process (SetUpTestSuite) for all
#   their cases: one entry, so the table is built once and not once per case.
# - Sweeps whose every case churns through the address sanitizer's
#   quarantine: a process fills it with about 90,000 fresh pages (360 MB,
#   shadow included) before it reuses any, which a case of its own paid
#   again each time. Three upgrade sweeps took 20 s user and 7 s system
#   (277,000 page faults) as three processes and 10-12 s user and 2.2 s
#   system (93,000) as one; the five sweeps below, 464 CPU-seconds (112 of
#   them system) in 62 entries on a loaded machine, took 229 (31) in 12. A
#   few entries each keep the cores busy to the end of the run. The damage
#   sweep of index pages, the key ranges and the barcodes gained nothing
#   measurable and keep their entries.
set(KORVEX_TEST_SUITE_ENTRIES
  "FilterOptimizerDifferential" 1
  "IndexNavigationModel" 1
  "PositioningModel" 1
  "Regions/UpgradeMutationSweep" 4
  "Regions/TableRepairSweepRegion" 3
  "TableAlter" 3
  "OldReadersUnderDamage" 1
  "TableAlterUnique" 1
  "ZakljucekBlagajneTest" 1
  "ZakljucekUbitTest" 1
  "IzpisZakljuckaTest" 1
  "SplosniMeniTest" 1
  # Fills its table once per process and gives each case a copy.
  "KeyRangeCases" 1)

# Sets <out> to the number of entries that KORVEX_TEST_SUITE_ENTRIES gives
# <suite>, or to the empty string.
function(korvex_test_suite_parts suite out)
  set(${out} "" PARENT_SCOPE)
  # Suite names are never numbers, so the name found is a pair's first.
  list(FIND KORVEX_TEST_SUITE_ENTRIES "${suite}" at)
  if(at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    list(GET KORVEX_TEST_SUITE_ENTRIES ${at} parts)
    set(${out} "${parts}" PARENT_SCOPE)
  endif()
endfunction()

# Sets <out> to the cost of the first pattern above that matches <case>, or
# to the empty string.
function(korvex_test_cost case out)
  set(pattern "")
  foreach(item IN LISTS KORVEX_TEST_COSTS)
    if(NOT pattern)
      set(pattern "${item}")
    elseif(case MATCHES "${pattern}")
      set(${out} "${item}" PARENT_SCOPE)
      return()
    else()
      set(pattern "")
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()
