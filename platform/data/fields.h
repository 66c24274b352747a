// Field objects: one per column of a dataset, owned by the dataset.
//
// A field reads and writes its value through its dataset, which decides by
// its state which record buffer that is. Values cross that boundary in the
// field's native form, DataSize() bytes, little-endian:
//   ftString           Size characters and a terminating zero
//   ftSmallint         int16          ftWord      uint16
//   ftInteger, ftAutoInc  int32       ftBoolean   uint16 0 or 1
//   ftFloat, ftCurrency   double
//   ftBCD              int64 currency units (value * 10000)
//   ftDate             int32 day number (1 January of year 1 = 1)
//   ftTime             int32 milliseconds since midnight
//   ftDateTime         double: day number * 86400000 + milliseconds
//   ftBytes            Size bytes     ftVarBytes  uint16 length, then Size bytes
//   BLOB types         no native form: the value is read and written through
//                      the dataset's BLOB stream
//
// A field of a closed dataset reads as having no value (AsInteger 0, AsString
// empty) and raises nothing. Writing goes through the dataset, which raises
// when its state does not allow it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert.h"
#include "datetime.h"
#include "field_types.h"
#include "stream.h"
#include "variant.h"

namespace platform {

class TDataSet;
class TField;

using TFieldNotifyEvent = std::function<void(TField& sender)>;

class TField {
 public:
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet* DataSet() const { return dataset_; }
  const std::string& FieldName() const { return fieldName_; }
  // Only while the dataset is closed.
  void SetFieldName(std::string name);
  const std::string& DisplayLabel() const { return displayLabel_; }
  void SetDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
  // The label, or the name when there is no label: what messages show.
  const std::string& DisplayName() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }

  TFieldType DataType() const { return dataType_; }
  int Size() const { return size_; }
  // Only while the dataset is closed; a size the type does not allow raises
  // "Invalid field size".
  void SetSize(int size);
  // Bytes of the native value (see above); 0 for BLOB fields.
  virtual size_t DataSize() const = 0;
  bool IsBlob() const { return IsBlobType(dataType_); }

  // The field definition's number while bound to one (from 1); 0 otherwise.
  int FieldNo() const { return fieldNo_; }
  TFieldKind FieldKind() const { return kind_; }
  void SetFieldKind(TFieldKind kind);
  // Position in the dataset's field list.
  int Index() const;
  // Start of this calculated field's slot in the calculation area of a
  // record buffer: a has-value byte, then the native value.
  size_t Offset() const { return offset_; }
  // True for the fields a dataset made from its field definitions because
  // the program declared none; they are destroyed when it closes.
  bool IsDefault() const { return default_; }

  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  bool Visible() const { return visible_; }
  void SetVisible(bool value) { visible_ = value; }
  int DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : DefaultDisplayWidth(); }
  void SetDisplayWidth(int value) { displayWidth_ = value; }
  // Texts pass through the dataset's translation when set (strings, memos).
  bool Transliterate() const { return transliterate_; }
  void SetTransliterate(bool value) { transliterate_ = value; }

  // Not read-only, a data or internally calculated field, on a dataset that
  // can be modified.
  bool CanModify() const;
  // The dataset says whether this field is a key field of its current order.
  bool IsIndexField() const;

  virtual bool IsNull() const;
  virtual void Clear();

  virtual std::string AsString() const;
  virtual void SetAsString(std::string_view value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual TCurrency AsCurrency() const;
  virtual void SetAsCurrency(TCurrency value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  // Null for no value; setting Null clears the field.
  virtual TVariant AsVariant() const;
  void SetAsVariant(const TVariant& value);

  // The text a control edits and the text it shows.
  std::string Text() const { return GetText(false); }
  void SetText(std::string_view text) { SetAsString(text); }
  std::string DisplayText() const { return GetText(true); }

  // The value as stored before this edit, and the value being written.
  TVariant OldValue() const;
  TVariant NewValue() const;

  // Native value into dest (DataSize bytes; nullptr only asks). False when
  // there is no value. While OnValidate runs, this reads the value being
  // validated.
  bool GetData(void* dest) const;
  // DataSize bytes, nullptr for no value.
  void SetData(const void* value);
  // Runs OnValidate with value as the field's value for its duration.
  void Validate(const void* value);
  // Called by the dataset after the field was written.
  void Change();

  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;

 protected:
  TField(TFieldType type, int size);

  virtual std::string GetText(bool display) const;
  virtual void SetVarValue(const TVariant& value);
  virtual int DefaultDisplayWidth() const { return 10; }
  // Whether size is acceptable for this field's type.
  virtual bool ValidSize(int size) const { return size == 0; }

  [[noreturn]] void AccessError(const char* typeName) const;
  const TFormatSettings& Settings() const;
  bool Active() const;
  std::string TranslateIn(std::string text) const;
  std::string TranslateOut(std::string text) const;
  // The same from a view: one string made, translated or not.
  std::string TranslateOut(std::string_view text) const;

  TFieldType dataType_;
  int size_;

 private:
  friend class TDataSet;

  TDataSet* dataset_ = nullptr;
  std::string fieldName_;
  std::string displayLabel_;
  TFieldKind kind_ = TFieldKind::fkData;
  int fieldNo_ = 0;
  size_t offset_ = 0;
  int displayWidth_ = 0;
  bool default_ = false;
  bool readOnly_ = false;
  bool required_ = false;
  bool visible_ = true;
  bool transliterate_ = false;
  bool validating_ = false;
  const void* validateValue_ = nullptr;
};

class TStringField : public TField {
 public:
  explicit TStringField(int size = 20);
  size_t DataSize() const override { return static_cast<size_t>(size_) + 1; }
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  TVariant AsVariant() const override;

 protected:
  bool ValidSize(int size) const override { return size >= 1 && size <= 8192; }
  int DefaultDisplayWidth() const override { return size_; }
  void SetVarValue(const TVariant& value) override;
};

// Integer kinds: ftInteger, ftSmallint, ftWord and ftAutoInc. Every write is
// checked against the type's range, or against MinValue..MaxValue when either
// is set: "%g is not a valid value for field '%s'. The allowed range is %g to %g".
class TIntegerField : public TField {
 public:
  TIntegerField();
  size_t DataSize() const override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  TCurrency AsCurrency() const override { return TCurrency{static_cast<int64_t>(AsInteger()) * TCurrency::kScale}; }
  TVariant AsVariant() const override;

  int64_t MinValue() const { return minValue_; }
  int64_t MaxValue() const { return maxValue_; }
  void SetMinValue(int64_t value) { minValue_ = value; }
  void SetMaxValue(int64_t value) { maxValue_ = value; }

 protected:
  TIntegerField(TFieldType type, int64_t rangeMin, int64_t rangeMax);
  void SetVarValue(const TVariant& value) override;
  void WriteChecked(int64_t value);
  void CheckRange(double value) const;

 private:
  int64_t rangeMin_, rangeMax_;
  int64_t minValue_ = 0, maxValue_ = 0;
};

class TSmallintField : public TIntegerField {
 public:
  TSmallintField();
};

class TWordField : public TIntegerField {
 public:
  TWordField();
};

class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField();
};

class TBooleanField : public TField {
 public:
  TBooleanField();
  size_t DataSize() const override { return 2; }
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  std::string AsString() const override;
  // Empty clears; otherwise a prefix of the true or false text, ignoring
  // case, or "'%s' is not a valid boolean value for field '%s'".
  void SetAsString(std::string_view value) override;
  TVariant AsVariant() const override;
  // "True;False" by default.
  void SetDisplayValues(std::string_view values);

 protected:
  void SetVarValue(const TVariant& value) override;
  int DefaultDisplayWidth() const override { return 5; }

 private:
  std::string trueText_ = "True", falseText_ = "False";
};

// ftFloat, and ftCurrency (TCurrencyField), with an optional range checked
// when MinValue or MaxValue is not 0.
class TFloatField : public TField {
 public:
  TFloatField();
  size_t DataSize() const override { return 8; }
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsFloat(value); }
  TCurrency AsCurrency() const override;
  void SetAsCurrency(TCurrency value) override { SetAsFloat(value.ToDouble()); }
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  TVariant AsVariant() const override;

  double MinValue() const { return minValue_; }
  double MaxValue() const { return maxValue_; }
  void SetMinValue(double value) { minValue_ = value; }
  void SetMaxValue(double value) { maxValue_ = value; }
  int Precision() const { return precision_; }
  void SetPrecision(int value) { precision_ = value; }

 protected:
  explicit TFloatField(TFieldType type);
  std::string GetText(bool display) const override;
  void SetVarValue(const TVariant& value) override;

 private:
  double minValue_ = 0, maxValue_ = 0;
  int precision_ = 15;
};

class TCurrencyField : public TFloatField {
 public:
  TCurrencyField();
};

// Fixed-point values held as currency; Size is the number of decimals.
class TBCDField : public TField {
 public:
  explicit TBCDField(int size = 4);
  size_t DataSize() const override { return 8; }
  TCurrency AsCurrency() const override;
  void SetAsCurrency(TCurrency value) override;
  double AsFloat() const override { return AsCurrency().ToDouble(); }
  void SetAsFloat(double value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  TVariant AsVariant() const override;
  int Precision() const { return precision_; }
  void SetPrecision(int value) { precision_ = value; }

 protected:
  bool ValidSize(int size) const override { return size >= 0 && size <= 32; }
  void SetVarValue(const TVariant& value) override;

 private:
  int precision_ = 0;
};

// ftDateTime; TDateField and TTimeField keep only the date or the time.
class TDateTimeField : public TField {
 public:
  TDateTimeField();
  size_t DataSize() const override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
  std::string AsString() const override { return GetText(false); }
  void SetAsString(std::string_view value) override;
  TVariant AsVariant() const override;
  // Empty: the settings' formats.
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(std::string format) { displayFormat_ = std::move(format); }

 protected:
  explicit TDateTimeField(TFieldType type);
  std::string GetText(bool display) const override;
  void SetVarValue(const TVariant& value) override;
  int DefaultDisplayWidth() const override { return 18; }

 private:
  std::string displayFormat_;
};

class TDateField : public TDateTimeField {
 public:
  TDateField();
};

class TTimeField : public TDateTimeField {
 public:
  TTimeField();
};

// ftBytes (TBytesField) and ftVarBytes (TVarBytesField); the text of the
// value is its bytes.
class TBinaryField : public TField {
 public:
  std::vector<uint8_t> AsBytes() const;
  void SetAsBytes(const std::vector<uint8_t>& value);
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  TVariant AsVariant() const override;

 protected:
  TBinaryField(TFieldType type, int size);
  bool ValidSize(int size) const override { return size >= 1 && size <= 65535; }
  void SetVarValue(const TVariant& value) override;
};

class TBytesField : public TBinaryField {
 public:
  explicit TBytesField(int size = 16);
  size_t DataSize() const override { return static_cast<size_t>(size_); }
};

class TVarBytesField : public TBinaryField {
 public:
  explicit TVarBytesField(int size = 16);
  size_t DataSize() const override { return static_cast<size_t>(size_) + 2; }
};

// BLOB kinds: ftBlob, ftTypedBinary, ftFmtMemo and the other BLOB types by
// BlobType; TMemoField and TGraphicField for ftMemo and ftGraphic. The value
// goes through the dataset's BLOB stream; AsVariant gives text for memos and
// bytes for the others, and either kind can be assigned.
class TBlobField : public TField {
 public:
  explicit TBlobField(TFieldType blobType = ftBlob);
  size_t DataSize() const override { return 0; }
  TFieldType BlobType() const { return dataType_; }
  // Only while the dataset is closed, and only to a BLOB type.
  void SetBlobType(TFieldType type);

  // A stream over the value in the record buffer of the dataset's state.
  std::unique_ptr<TStream> OpenStream(TBlobStreamMode mode);
  std::vector<uint8_t> AsBytes() const;
  void SetAsBytes(std::span<const uint8_t> value);
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest) const;
  uint64_t BlobSize() const;

  bool IsNull() const override;
  void Clear() override;
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  TVariant AsVariant() const override;

  // Set by a stream that wrote the value during this edit; the dataset
  // clears it when the edit ends.
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }

 protected:
  bool ValidSize(int size) const override { return size >= 0; }
  std::string GetText(bool display) const override;
  void SetVarValue(const TVariant& value) override;

 private:
  bool IsMemoKind() const { return dataType_ == ftMemo || dataType_ == ftFmtMemo; }
  bool modified_ = false;
};

class TMemoField : public TBlobField {
 public:
  TMemoField();
};

class TGraphicField : public TBlobField {
 public:
  TGraphicField();
};

// The field object for a definition's type, or nothing for types without a
// field class (large integers, object and reference types).
std::unique_ptr<TField> CreateFieldForType(TFieldType type, int size);

}  // namespace platform
