# The slowest test cases and their seconds on two busy cores under the
# sanitizers, read by CTest (the properties script of each test binary).
# CTest starts cases in falling COST, so that a long case never starts last
# and holds the run while the other cores idle; a fresh build tree has no
# timings of its own yet. Pairs: a regular expression for the case names,
# its cost. The first that matches counts. Add a case here when it takes
# more than a few seconds.
set(KORVEX_TEST_COSTS
  "^StorageAcceptance[.]" 200
  "^FilterOptimizerDifferential[.]IndexedSetsEqualRecordByRecordSetsAsBuilt" 170
  "^FilterOptimizerDifferential[.]" 120
  # Its cases wait for the certificates that this case makes.
  "^FiscalCertificatesSetup[.]" 110
  "^FiscalLibraryCalls[.]TwoHundredRounds" 95
  "^CursorFilterEquivalence[.]" 70
  "^TableCopy[.]OptimiseRewritesTenThousand" 37
  "^DatabaseBackupRecords[.]EditedTables" 37
  "^LocateDifferential[.]" 30
  "^Regions/UpgradeMutationSweep[.]" 25
  "^TableAlter[.]EachKindOfChange" 27
  "^ThreadTimer[.]NoHandlerCallAfterDestroy" 25
  "^RecordEditing[.]TenThousandInserts" 25
  "^FieldValues[.]KeysKeepTheOrderOfValues" 21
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
  "^PositioningModel[.]" 8
  "^IndexNavigationModel[.]" 8
  "^TextImportHostile[.]" 8)

# Sets COST on each of the tests that a pattern above names.
function(korvex_apply_test_costs)
  list(LENGTH KORVEX_TEST_COSTS length)
  math(EXPR last "${length} - 1")
  foreach(test IN LISTS ARGN)
    foreach(i RANGE 0 ${last} 2)
      list(GET KORVEX_TEST_COSTS ${i} pattern)
      if(test MATCHES "${pattern}")
        math(EXPR j "${i} + 1")
        list(GET KORVEX_TEST_COSTS ${j} cost)
        set_tests_properties(${test} PROPERTIES COST ${cost})
        break()
      endif()
    endforeach()
  endforeach()
endfunction()
