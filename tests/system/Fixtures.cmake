# The toolbar's bitmap resources, and those of the bitmap-resource tests.
vornel_test_resources(${exe} "${dir}/VnTestToolbar.rc")
vornel_test_resources(${exe} "${dir}/VnTestBitmaps.rc")
