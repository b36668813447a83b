# Pet resource store: path rules and atomic writes, manifest and download plan, store layout and
# sync staging, transactional commit with crash recovery, the download queue and the resource cache.
set(RESOURCE_STORE_FIXTURES ${CMAKE_CURRENT_LIST_DIR}/ResourceStoreFixtures.h ${CMAKE_CURRENT_LIST_DIR}/CommitScenario.h)
foreach(name store_support download_plan store_sync store_commit store_crash sync_coordinator resource_cache)
  hoverkin_add_test(tst_${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_${name}.cpp ${RESOURCE_STORE_FIXTURES}
    LIBS pawsel_services TIMEOUT 400)
endforeach()
hoverkin_add_test(tst_resource_sync_backend
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_resource_sync_backend.cpp ${RESOURCE_STORE_FIXTURES}
    ${CMAKE_CURRENT_LIST_DIR}/ServicesTestSupport.h
  LIBS pawsel_services hoverkin_fakebackend TIMEOUT 400)
