// The shared kit: controls and helpers with no knowledge of the core, the service or a view.
export { Button, IconButton, classNames, type ButtonProps, type ButtonVariant, type IconButtonProps } from "./Button";
export {
  Checkbox,
  Field,
  NumberField,
  RadioGroup,
  Switch,
  TextArea,
  TextAreaField,
  TextField,
  TextInput,
  clampNumber,
  type CheckboxProps,
  type FieldFrame,
  type NumberFieldProps,
  type RadioGroupProps,
  type RadioOption,
  type SwitchProps,
} from "./Fields";
export { Select, placeMenu, type SelectOption, type SelectProps } from "./Select";
export { DataTable, clientPage, type DataTableProps, type ServerPagination, type SortDirection, type TableColumn } from "./DataTable";
export { PageHeader, WorkspacePage } from "./PageHeader";
export { Modal } from "./Modal";
export { MetricCard, ScoreLine } from "./MetricCard";
export { ViewLoader } from "./ViewLoader";
export { SLICE_MS, forEachInSlices, mapInSlices, nextTask } from "./tasks";
export * from "./format";
export { useEscape, focusTableSearch, useFindShortcut } from "./keys";
export { LineChart, type ChartPoint, type ChartSeries, type LineChartProps } from "./charts/LineChart";
export { MiniBars, miniBarValues, type MiniBarsProps } from "./charts/MiniBars";
export { formatAxisValue, niceCeiling } from "./charts/scale";
export {
  MetricTrendChart,
  NoChartData,
  PositionTrendChart,
  TrafficTrendChart,
  metricGeometry,
  positionGeometry,
  positionY,
  trafficGeometry,
  type AnalyticsDay,
  type SearchConsoleDay,
} from "./charts/TrendCharts";
export { POSITION_BUCKETS, PositionDistribution, bucketCounts, type SearchConsoleObservation } from "./charts/PositionDistribution";
export { ViewLink, type ViewLinkProps } from "./ViewLink";
