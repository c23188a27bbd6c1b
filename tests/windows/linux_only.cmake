# Cases the Windows run leaves out, by test program: they need Linux itself.
#   - the ANSI code page as UTF-8 (the process locale on Linux; Windows code
#     pages are single-byte here): multibyte ANSI text in names and strings
#   - POSIX file system features: symbolic links, permission bits that stop
#     reading, times set on a directory, Linux path length limits
#   - the system's in-kernel copy (copy_file_range) and its chunk size
#   - reading a directory as a file; named pipes; the errno values of POSIX
#     calls (a folder created as a file, a path through a file)
#   - a folder of 46,700 files, which Wine creates and lists too slowly
set(viz_windows_exclude_test_platform
  ReadAhead.SystemHintLeavesFilesAsTheyAreAndNeverBlocksOnAPipe
  TreeReadAhead.SystemListingNamesSubdirectoriesAndFollowsNoLinks
  DirectoryListing.StatusByNameAnswersAsTheJoinedPath
  Text.Utf8RoundTripsThroughUtf16
  Text.MalformedBytesBecomeReplacementCharacter)
set(viz_windows_exclude_test_iso
  Scan.RootAttributesComeFromTheRootsOwnDot
  Scan.UnreadableNamesAreSkipped
  Scan.SubdirectoryWithNoRoomForAnyNameStaysAnEmptyFolder
  Scan.LinksBackToTheDirectoryOrAnAncestorAreSkipped
  Scan.EverySkippedEntryIsRecordedWithItsReason)
set(viz_windows_exclude_test_dvd
  Placement.DirectoryEntryWithoutItsNodeFailsThePlacement)
set(viz_windows_exclude_test_udf
  UdfFid.Layouts
  UdfFid.LongNamesFitTheOneByteLengthFieldAndStayApart
  UdfCs0.EncodesByTable
  UdfCs0.MultiByteTextKeepsWholeCharacters
  UdfDstring.LengthByteAndCuts
  UdfIdentifiers.ClashesGetADistinguishingSuffixAndExactNamesStay
  TreeFixture.ClashingNamesAreWrittenApart)
set(viz_windows_exclude_test_burner
  WriterTest.ReadErrorFailsInsteadOfWritingZeros
  WriterTest.AFailedReadNamesTheFile
  Reasons.EachFailedJobNamesWhatItIsAbout
  Reasons.ImageSizeOfAFolderWhoseIsoNamesRunOutNamesTheFolder
  Jobs.CancelDuringWritingEndsWithAbortReport
  Jobs.OutputThatIsTheSourceIsRefusedBeforeTruncation
  FolderImage.OmissionsAreOfferedAfterTheSizeQueryAndAfterTheWrite)
