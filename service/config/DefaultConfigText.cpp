#include "service/config/DefaultConfigText.h"

namespace KX_MT_Service {

// config/config.xml is this text with a "tuio" section added (both outputs
// off); a test compares the two.
const char* const kDefaultConfigText = R"KXCFG(<?xml version="1.0" encoding="UTF-8" ?>
<multitouch>
	<digitizer_options>
		<global>
			<dbclick_optimize enable="false" interval="300" dis="18.690000" />
			<writing_optimize enable="true" max_length_of_pen_up="4.000000" max_wait_frame_count="4" ratio_area_decrease_to="0.600000" />
		</global>
		<app_options name="mspaint.exe">
			<dbclick_optimize enable="false" />
		</app_options>
		<app_options name="explorer.exe">
			<dbclick_optimize enable="true" />
		</app_options>
	</digitizer_options>
	<ui_options enable_self_checking="true" />
	<record_option log="false" data="false" />
	<coordinate_option bound_with_display="true" />
	<taskbar_optimization use="false" tolerance="8" />
	<charmbar_optimization use="true" top_optimization="false" tolerance="15" tolerance_move="6" corner_tolerance="0.200000" imitate_pixel="0" />
	<win_native_touch enable_touch="true" />
	<device_option enable_auto_scale="true" fps="-1">
		<only_x_side />
	</device_option>
	<ui_config>
		<calibration param0="" param1="" param2="" param3="" param4="" param5="" param6="" param7="" param8="" param9="" param10="" param11="" param12="" param13="" param14="" param15="" />
	</ui_config>
	<gesture_tolerance>
		<physical>
			<hardware serial="ir19" x="386" y="289" />
			<hardware serial="ir22" x="487" y="274" />
			<hardware serial="ir32" x="700" y="394" />
			<hardware serial="ir42" x="934" y="526" />
			<hardware serial="ir50" x="1107" y="623" />
			<hardware serial="ir52" x="1156" y="652" />
		</physical>
		<common>
			<move dis="0" initial_move_dis="6" initial_move_wait_time="300" />
			<other wait_next_point_time="60" corner_width="100" multi_corner_width="200" dis_mouse_move_simulated="1.0" />
		</common>
		<singlepoint>
			<click interval="200" dis="13.35" />
			<dbclick interval="300" dis="18.69" />
			<move_dir dis="18.69" />
			<move_to_verge dis="18.69" />
			<big_point big_point_area="900" />
			<long_time_down dis="26.7" interval="2000" />
		</singlepoint>
		<twopoints>
			<common determine_move_offset="26.7" near_down_dis="136.8" move_stable_time="1500" />
			<move_track dis="0" max_immove_dis="1" />
			<nearparallel dis="139.5" angle="10" />
			<nearslope anchor_rect="26.7" />
			<split delta_dis_threshold="7" />
			<rotate anchor_rect="26.7" delta_angle_threshold="2" />
		</twopoints>
		<multipoints>
			<area min_delta_per_change="1" min_delta_ratio="0.1" min_change_count_ratio="0.5" min_total_count="6" />
		</multipoints>
	</gesture_tolerance>
	<server input_interval="1" key_send_interval="200" rawdata_move_tolerance="0" process_priority="high" default_mouse_position="center" enable_mouse_key_simulation="true">
		<translator name="default">
			<gesture name="common">
				<operation name="touchstart">
					<input type="hardware" flag="mouse_cursor" code="show" />
				</operation>
				<operation name="touchend" />
			</gesture>
			<gesture name="singlepoint">
				<operation name="down">
					<input type="mouse" flag="leftdown" code="" />
				</operation>
				<operation name="move">
					<input type="mouse" flag="move" code="" />
				</operation>
				<operation name="up">
					<input type="mouse" flag="leftup" code="" />
				</operation>
				<operation name="click" />
				<operation name="dbclick" />
				<operation name="moveright" />
				<operation name="moveup" />
				<operation name="moveleft" />
				<operation name="movedown" />
				<operation name="bigdown" />
				<operation name="bigmove" />
				<operation name="bigup" />
				<operation name="longtimedown" />
				<operation name="longtimeup" />
				<operation name="longtimebackcenter" />
				<operation name="longtimemoveright" />
				<operation name="longtimemoveup" />
				<operation name="longtimemoveleft" />
				<operation name="longtimemovedown" />
			</gesture>
			<gesture name="secondpoint">
				<operation name="seconddown" />
				<operation name="secondup" />
				<operation name="secondclick" />
				<operation name="seconddbclick" />
				<operation name="secondsinglestart" />
				<operation name="secondsinglemove" />
				<operation name="secondsingleend" />
			</gesture>
			<gesture name="split">
				<operation name="splitstart" />
				<operation name="splitapart" />
				<operation name="splitclose" />
				<operation name="splitend" />
			</gesture>
			<gesture name="rotate">
				<operation name="rotatestart" />
				<operation name="rotateanticlockwise" />
				<operation name="rotateclockwise" />
				<operation name="rotateend" />
			</gesture>
			<gesture name="nearparallel">
				<operation name="nearparalleldown">
					<input type="mouse" flag="rightdown" code="first" />
				</operation>
				<operation name="nearparallelmove">
					<input type="mouse" flag="move" code="" />
				</operation>
				<operation name="nearparallelup">
					<input type="mouse" flag="rightup" code="first" />
				</operation>
				<operation name="nearparallelmoveright" />
				<operation name="nearparallelmoveup" />
				<operation name="nearparallelmoveleft" />
				<operation name="nearparallelmovedown" />
				<operation name="nearparalleldbclick">
					<input type="mouse" flag="rightdown" code="first" />
					<input type="mouse" flag="rightup" code="first" />
				</operation>
			</gesture>
			<gesture name="multipoints">
				<operation name="multidown" />
				<operation name="multimove">
					<input type="mouse" flag="move" code="" />
				</operation>
				<operation name="multiup" />
				<operation name="multimovedown" max_continuous_count="1" />
				<operation name="multimoveup" max_continuous_count="1" />
				<operation name="multimoveleft" max_continuous_count="1" />
				<operation name="multimoveright" max_continuous_count="1" />
				<operation name="multidbclick" />
			</gesture>
		</translator>
		<translator_manager />
	</server>
</multitouch>
)KXCFG";

}  // namespace KX_MT_Service
